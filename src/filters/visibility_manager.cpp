#include "filters/visibility_manager.hpp"
