#include "filters/orvat_visibility_manager.hpp"
