# The URL parser's fuzz target (the function comes from fuzz.cmake, read before this file).
if(VRK_FUZZ)
    vrk_fuzz_target(url vrk_net)
endif()
