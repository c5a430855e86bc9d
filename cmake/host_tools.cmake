# The host tools that run while the kit builds (kit_term, kit_variant and hint_pack): a tree builds
# its own, and writes kit-host-tools.cmake, which another tree of the same checkout may name as
# KIT_HOST_TOOLS to run these instead of building its own (the suite's many term trees do).
set(kit_host_tools kit_term kit_variant hint_pack)
set(kit_host_tools_file "${PROJECT_BINARY_DIR}/kit-host-tools.cmake")

# Sets kit_host_tools_imported: whether the tools come from KIT_HOST_TOOLS, as imported targets.
macro(kit_import_host_tools)
    set(kit_host_tools_imported OFF)
    if(NOT KIT_HOST_TOOLS STREQUAL "")
        if(KIT_HOST_TOOLS MATCHES ";" OR NOT EXISTS "${KIT_HOST_TOOLS}" OR IS_DIRECTORY "${KIT_HOST_TOOLS}")
            message(FATAL_ERROR "KIT_HOST_TOOLS: ${KIT_HOST_TOOLS} is no kit-host-tools.cmake (one lies at the top "
                "of every build tree of the kit that builds its own tools)")
        endif()
        include("${KIT_HOST_TOOLS}")
        # The tools read the checkout's own sources (kit_variant its quotations), so only that checkout's will do.
        if(NOT kit_host_tools_source STREQUAL PROJECT_SOURCE_DIR)
            message(FATAL_ERROR "KIT_HOST_TOOLS: ${KIT_HOST_TOOLS} holds the tools of ${kit_host_tools_source}, "
                "not of this checkout")
        endif()
        foreach(tool IN LISTS kit_host_tools)
            get_target_property(path ${tool} IMPORTED_LOCATION)
            if(NOT EXISTS "${path}")
                message(FATAL_ERROR "KIT_HOST_TOOLS: ${path} is not built yet: build that tree first")
            endif()
        endforeach()
        set(kit_host_tools_imported ON)
    endif()
endmacro()

# Writes kit-host-tools.cmake for a tree that builds its own tools.
function(kit_export_host_tools)
    if(kit_host_tools_imported)
        file(REMOVE "${kit_host_tools_file}")  # an earlier configure's, naming tools this tree no longer builds
        return()
    endif()
    set(content "# The host tools of the kit's build in ${PROJECT_BINARY_DIR}, for -DKIT_HOST_TOOLS=<this file>.\n")
    string(APPEND content "set(kit_host_tools_source \"${PROJECT_SOURCE_DIR}\")\n")
    foreach(tool IN LISTS kit_host_tools)
        string(APPEND content "add_executable(${tool} IMPORTED GLOBAL)\n"
                              "set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION \"$<TARGET_FILE:${tool}>\")\n")
    endforeach()
    file(GENERATE OUTPUT "${kit_host_tools_file}" CONTENT "${content}")
endfunction()
