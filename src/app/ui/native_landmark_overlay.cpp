// The overlay's members live in its header (see there); this unit keeps the class in the UI library.
#include "app/ui/native_landmark_overlay.hpp"
