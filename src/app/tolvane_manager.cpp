#include "app/tolvane_manager.hpp"

TolvaneManager::TolvaneManager() = default;
TolvaneManager::~TolvaneManager() = default;
