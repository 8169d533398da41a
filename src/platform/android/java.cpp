/*
 * Reports the same activity on each call, handle 1.
 */
#include "platform/android/java.hpp"

namespace android {

Activity CurrentActivity() { return Activity{1}; }

}  // namespace android
