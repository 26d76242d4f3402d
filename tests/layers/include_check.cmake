# cmake -DCOMPILER=c++ -DINCLUDES=dir|dir -DOWN=header -DABOVE=header|header -DWORK=dir -P ...
# Compiles one line, #include "<header>", with the given include path: OWN must compile, each
# of ABOVE must fail because the header is not found (and for no other reason).
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" above "${ABOVE}")
set(flags -std=c++20 -fsyntax-only)
foreach(dir IN LISTS includes)
    list(APPEND flags "-I${dir}")
endforeach()
# Apart from every source folder: a quoted include also looks beside the file that has it.
file(MAKE_DIRECTORY ${WORK})

function(compile header result output)
    string(MAKE_C_IDENTIFIER "${header}" name)
    set(file ${WORK}/${name}.cpp)
    file(WRITE ${file} "#include \"${header}\"\n")
    execute_process(COMMAND ${COMPILER} ${flags} ${file}
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(${result} ${code} PARENT_SCOPE)
    set(${output} "${out}" PARENT_SCOPE)
endfunction()

compile(${OWN} code out)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "its own ${OWN} does not compile with this include path:\n${out}")
endif()
message(STATUS "#include \"${OWN}\": compiles")

set(failed FALSE)
foreach(header IN LISTS above)
    compile(${header} code out)
    # gcc: "fatal error: x.h: No such file or directory"; clang: "fatal error: 'x.h' file not found"
    string(REGEX MATCH "[^\n]*fatal error: '?${header}'?:? (No such file or directory|file not found)"
        missing "${out}")
    if(code EQUAL 0)
        message(SEND_ERROR "${header} is reachable from here")
        set(failed TRUE)
    elseif(NOT missing)
        message(SEND_ERROR "${header} failed for another reason than a missing header:\n${out}")
        set(failed TRUE)
    else()
        message(STATUS "${missing}")
    endif()
endforeach()
if(failed)
    message(FATAL_ERROR "an include that points up a layer compiles")
endif()
