# Programs built with the device library.
#
# qx_link_device_library(<target>)
#
#   Links the device library (qxapi) into <target> whole. The library's
#   static objects (the platform object Xp, the watcher registry, the
#   default-property table) are built before main and destroyed after it in
#   every program that carries the library, also in one that names none of
#   them, as Quillet does: from a static archive the linker would take only
#   the members a program names. Their order is fixed by init_priority
#   (xp/XpStartupOrder.h), not by the order of the link.
#
#   The program may also reach the library through other libraries that link
#   it (as Quillet does through the conversion driver's): the override makes
#   every mention of it whole.
function(qx_link_device_library target)
  target_link_libraries(${target} PRIVATE qxapi)
  set_property(TARGET ${target} PROPERTY LINK_LIBRARY_OVERRIDE_qxapi WHOLE_ARCHIVE)
endfunction()
