# Run as a test with -DMODULE=<plug-in module>: when the module carries the model loader, it must
# carry the WaveNet configuration parser too (a static link may drop an unreferenced registration).
file(STRINGS "${MODULE}" loader LIMIT_COUNT 1 REGEX "No config parser registered for architecture: ")
if(NOT loader)
    message("module does not load models yet: nothing to check")
    return()
endif()
file(STRINGS "${MODULE}" wavenet LIMIT_COUNT 1 REGEX "WaveNet config requires at least one layer array")
if(NOT wavenet)
    message(FATAL_ERROR "${MODULE} carries the model loader without the WaveNet parser")
endif()
message("module carries the WaveNet parser")
