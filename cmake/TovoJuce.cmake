# Settings every JUCE-based target of the project shares.
function(tovo_juce_defaults target)
    target_compile_definitions(${target} PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        # Tests pump the message loop with runDispatchLoopUntil; the plug-in
        # itself never runs a modal loop.
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1)
endfunction()

# Lets an executable use a library that already compiled the JUCE modules
# (the plug-in's shared code, or the hosting library) without compiling them
# again: the modules' headers and settings come from that library.
function(tovo_use_juce_from target library)
    target_link_libraries(${target} PRIVATE ${library})
    target_include_directories(${target} PRIVATE
        "$<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>")
    target_compile_definitions(${target} PRIVATE
        "$<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>")
    target_compile_options(${target} PRIVATE
        "$<TARGET_PROPERTY:${library},COMPILE_OPTIONS>")
endfunction()
