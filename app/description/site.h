// Build-time choices of the site this build wraps (set from CMake).
#pragma once

#ifndef MORVANE_SITE_HOST
#error "MORVANE_SITE_HOST must be defined by the build"
#endif
#ifndef MORVANE_ANALYTICS_HOST
#error "MORVANE_ANALYTICS_HOST must be defined by the build"
#endif
#ifndef MORVANE_ANALYTICS_MEASUREMENT_ID
#error "MORVANE_ANALYTICS_MEASUREMENT_ID must be defined by the build"
#endif
