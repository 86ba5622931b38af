# The page's command calls and vrk_invoke's lines (after fuzz.cmake, which defines vrk_fuzz_target).
if(VRK_FUZZ)
    vrk_fuzz_target(bridge_call vrk_shell_core vrk_app)
    vrk_fuzz_target(invoke_line vrk_invoke_line)
endif()
