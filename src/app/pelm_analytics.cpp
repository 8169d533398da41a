// PelmAnalytics' members live in its header (see there); this unit keeps the class in the application
// library.
#include "app/pelm_analytics.hpp"
