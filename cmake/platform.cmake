# Compile-time checks of what the platform offers; each result selects one
# implementation in the platform-specific modules.
include(CheckCXXSourceCompiles)

set(SHOTMETA_PLATFORM_DEFINITIONS "")
