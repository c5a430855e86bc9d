# A kit-host-tools.cmake as another checkout's build writes it, which this checkout must refuse.
set(kit_host_tools_source "/another/checkout")
