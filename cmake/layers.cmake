# Layers the build can see. Each layer's library compiles against an include root of its own:
# a folder in the build tree holding one link, to the layer's source folder. A library sees
# its own root and the roots of the libraries it links, never the top of the source tree, so
# an #include that points at a layer above fails to compile ("No such file or directory").
#
#   platform -> wire -> report -> probes, p2p, upnp -> check -> app
#
# tests/layers compiles a line including each upper layer's header against each lower layer's
# include path and expects exactly that failure.
set(LINKSURVEY_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layers)

# Gives `target` the include root of source folder `folder`: #include "folder/file.h".
function(linksurvey_layer_root target folder)
    set(root ${LINKSURVEY_LAYER_ROOTS}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${root})
    else()
        target_include_directories(${target} PUBLIC ${root})
    endif()
endfunction()
