# cmake -DSOURCE=top -P ... Lists every #include of a system header (POSIX, Linux) in the
# layers above the platform, the front ends included; fails when there is one.
set(found "")
foreach(folder wire report probes p2p upnp check app)
    file(GLOB files ${SOURCE}/${folder}/*.h ${SOURCE}/${folder}/*.cpp)
    foreach(file IN LISTS files)
        file(STRINGS ${file} lines REGEX
            "^#include <((sys|netinet|arpa|net|linux|asm)/.*|(unistd|poll|fcntl|ifaddrs|netdb|signal|pthread|sched|errno|dlfcn)\\.h)>")
        foreach(line IN LISTS lines)
            file(RELATIVE_PATH name ${SOURCE} ${file})
            string(APPEND found "  ${name}: ${line}\n")
        endforeach()
    endforeach()
endforeach()
if(found)
    message(FATAL_ERROR "system headers outside platform/:\n${found}")
endif()
message(STATUS "no system header outside platform/")
