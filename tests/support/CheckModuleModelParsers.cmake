# Run as a test with -DMODULE=<plug-in module>: when the module carries the model loader, it must
# carry every built-in architecture parser too (a static link may drop an unreferenced registration).
file(STRINGS "${MODULE}" loader LIMIT_COUNT 1 REGEX "No config parser registered for architecture: ")
if(NOT loader)
    message("module does not load models yet: nothing to check")
    return()
endif()
# One message of each parser that exists nowhere else in the module.
set(parsers
    "WaveNet=WaveNet config requires at least one layer array"
    "Linear=Unsupported Linear implementation: "
    "SlimmableContainer=SlimmableContainer: 'submodels' must be a non-empty array"
    "LSTM=LSTM: in_channels ("
    "ConvNet=Didn't touch all the weights when initializing ConvNet"
    "Sequential=Sequential: top-level weights must be empty")
foreach(entry IN LISTS parsers)
    string(FIND "${entry}" "=" split)
    string(SUBSTRING "${entry}" 0 ${split} name)
    math(EXPR start "${split} + 1")
    string(SUBSTRING "${entry}" ${start} -1 text)
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${text}")
    file(STRINGS "${MODULE}" found LIMIT_COUNT 1 REGEX "${pattern}")
    if(NOT found)
        message(FATAL_ERROR "${MODULE} carries the model loader without the ${name} parser")
    endif()
    message("module carries the ${name} parser")
endforeach()
