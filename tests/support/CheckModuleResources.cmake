# A built module must carry the embedded resources: a factory preset's text and the name
# table's last image, whether or not the code that reads them is linked in.
foreach(pattern "\"name\": \"Warm and Dark\"" "sprite_led_off_png")
    file(STRINGS "${MODULE}" found REGEX "${pattern}" LIMIT_COUNT 1)
    if(NOT found)
        message(FATAL_ERROR "${MODULE} carries no resource matching ${pattern}")
    endif()
endforeach()
