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
    tovo_juce_system_headers(${target} PUBLIC)
endfunction()

# JUCE's headers are someone else's code: their warnings would hide ours.
function(tovo_juce_system_headers target scope)
    target_include_directories(${target} SYSTEM ${scope}
        "${JUCE_MODULES_DIR}"
        "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")
endfunction()

# Lets an executable use a library that already compiled the JUCE modules
# (the plug-in's shared code, or the hosting library) without compiling them
# again: the modules' headers and settings come from that library.
function(tovo_use_juce_from target library)
    target_link_libraries(${target} PRIVATE ${library})
    tovo_juce_system_headers(${target} PRIVATE)
    target_include_directories(${target} PRIVATE
        "$<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>")
    target_compile_definitions(${target} PRIVATE
        "$<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>")
    target_compile_options(${target} PRIVATE
        "$<TARGET_PROPERTY:${library},COMPILE_OPTIONS>")
endfunction()

# Compiles JUCE's own sources inside a target, without their warnings, and
# in a sanitized build without UndefinedBehaviorSanitizer: what it would find
# there (memcmp of empty blocks and the like) is JUCE's to fix, not ours.
function(tovo_add_juce_sources target)
    target_sources(${target} PRIVATE ${ARGN})
    set(options -w)
    if(TOVO_SANITIZE)
        list(APPEND options -fno-sanitize=undefined)
    endif()
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "${options}")
endfunction()

# The JUCE modules `modules` depend on, themselves included, found through
# the modules' own link requirements, so that no JUCE version's internal
# target names are written here.
function(tovo_juce_module_closure out_var)
    set(found "")
    set(queue ${ARGN})
    while(queue)
        list(POP_FRONT queue name)
        string(REGEX REPLACE "^juce::" "" name "${name}")
        if(NOT name MATCHES "^juce_" OR NOT TARGET ${name} OR name IN_LIST found)
            continue()
        endif()
        list(APPEND found ${name})
        get_target_property(dependencies ${name} INTERFACE_LINK_LIBRARIES)
        if(dependencies)
            list(APPEND queue ${dependencies})
        endif()
    endwhile()
    set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# Takes the sources away from the given JUCE modules and everything they
# depend on: whoever links a module gets its headers and settings only, and
# the code comes from the libraries below, each compiled once. A module
# already taken by an earlier call gives nothing more.
function(tovo_take_juce_sources out_var)
    tovo_juce_module_closure(modules ${ARGN})
    set(sources "")
    foreach(module IN LISTS modules)
        get_target_property(module_sources ${module} INTERFACE_SOURCES)
        if(module_sources)
            list(APPEND sources ${module_sources})
        endif()
        set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "")
    endforeach()
    list(FILTER sources INCLUDE REGEX "\\.(c|cpp|mm)$")
    set(${out_var} ${sources} PARENT_SCOPE)
endfunction()

# The modules whose code does not depend on being a plug-in or a host: the
# plug-in and the host tools link the same compiled copy, tovo_juce. Their
# only plug-in setting is the name they report to accessibility clients.
tovo_take_juce_sources(TOVO_JUCE_COMMON_SOURCES juce_gui_extra juce_audio_basics)
# juce_audio_processors is compiled twice: as the plug-in's processor library
# (tovo_processor) and with VST3 hosting in tovo_hosting, which the bundle
# must not carry.
tovo_take_juce_sources(TOVO_JUCE_PROCESSORS_SOURCES juce_audio_processors)
tovo_take_juce_sources(TOVO_JUCE_FORMATS_SOURCES juce_audio_formats)

# Compiled like the plug-in's own code: hidden symbols, so that the bundle
# exports only its entry points and cannot clash with another plug-in's JUCE.
function(tovo_hidden_symbols target)
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        C_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN TRUE)
endfunction()

function(tovo_juce_library target)
    add_library(${target} STATIC)
    tovo_hidden_symbols(${target})
endfunction()

tovo_juce_library(tovo_juce)
tovo_add_juce_sources(tovo_juce ${TOVO_JUCE_COMMON_SOURCES})
tovo_juce_defaults(tovo_juce)
target_compile_definitions(tovo_juce PRIVATE
    "JucePlugin_Name=\"$<TARGET_PROPERTY:Tovo,JUCE_PLUGIN_NAME>\"")
target_link_libraries(tovo_juce
    PUBLIC
        juce::juce_gui_extra
        juce::juce_audio_basics
    PRIVATE
        juce::juce_recommended_config_flags)
# Debian's JUCE decodes images with the system libpng and libjpeg; targets made
# by juce_add_* link them automatically, a plain library has to ask.
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries(tovo_juce PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

# JUCE's audio formats with FLAC (Debian's libFLAC), for the host tools and
# tovo-render; the plug-in bundle links neither.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TOVO_FLAC REQUIRED IMPORTED_TARGET flac)
tovo_juce_library(tovo_juce_formats)
tovo_add_juce_sources(tovo_juce_formats ${TOVO_JUCE_FORMATS_SOURCES})
target_compile_definitions(tovo_juce_formats PRIVATE
    "$<FILTER:$<TARGET_PROPERTY:tovo_juce,INTERFACE_COMPILE_DEFINITIONS>,EXCLUDE,^JUCE_USE_FLAC=>"
    JUCE_USE_FLAC=1)
target_link_libraries(tovo_juce_formats
    PRIVATE juce::juce_audio_formats juce::juce_recommended_config_flags
    PUBLIC PkgConfig::TOVO_FLAC
    INTERFACE tovo_juce)
