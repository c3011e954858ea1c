# Writes the entry stubs through which a program calls the shared objects of its outer libraries
# that are loaded on first use (kernel/lazy_objects.h). Every function the given archives take
# from one of the objects gets a stub of that name in the program: a jump through a slot that
# first holds the way into the loader, then the function itself. The program is linked with
# --as-needed, so an object every one of whose functions has a stub is not loaded at start-up.
#
# Usage: cmake -DNM=nm -DOBJDUMP=objdump -DARCH=x86_64|arm -DOUT=file.cpp
#              -DARCHIVES="a.a;b.a" -DOBJECTS="graphics=/usr/lib/.../libcairo.so;..." -P this
# An archive that takes a variable (not a function) from one of the objects stops the build:
# a variable cannot be reached through a stub, so that object must stay linked as before.
separate_arguments(ARCHIVE_LIST UNIX_COMMAND "${ARCHIVES}")
separate_arguments(OBJECT_LIST UNIX_COMMAND "${OBJECTS}")

function(run_tool out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The functions the archives call but do not define themselves.
set(wanted "")
foreach(archive ${ARCHIVE_LIST})
  run_tool(text ${NM} -u ${archive})
  string(REGEX MATCHALL "U [^\n]+" refs "${text}")
  foreach(ref ${refs})
    string(SUBSTRING "${ref}" 2 -1 name)
    list(APPEND wanted ${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES wanted)

set(sonames "")
set(labels "")
set(symbols "")
set(owners "")
set(object_index 0)
foreach(entry ${OBJECT_LIST})
  string(REGEX MATCH "^([^=]+)=(.+)$" _ "${entry}")
  set(label ${CMAKE_MATCH_1})
  set(path ${CMAKE_MATCH_2})
  run_tool(text ${OBJDUMP} -p ${path})
  if(NOT text MATCHES "SONAME +([^\n]+)")
    message(FATAL_ERROR "${path} names no shared object (SONAME)")
  endif()
  list(APPEND sonames ${CMAKE_MATCH_1})
  list(APPEND labels ${label})
  run_tool(text ${NM} -D --defined-only ${path})
  string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" defs "${text}")
  foreach(def ${defs})
    string(REGEX MATCH "^[0-9a-fA-F]+ ([A-Za-z]) ([^@]+)" _ "${def}")
    set(kind ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    list(FIND wanted ${name} at)
    if(at EQUAL -1)
      continue()
    endif()
    list(FIND symbols ${name} seen)
    if(NOT seen EQUAL -1)
      continue()
    endif()
    if(NOT kind MATCHES "^[TWi]$")
      message(FATAL_ERROR "${name} of ${path} is a variable, which no stub can reach; "
                          "link that shared object as before")
    endif()
    list(APPEND symbols ${name})
    list(APPEND owners ${object_index})
  endforeach()
  math(EXPR object_index "${object_index} + 1")
endforeach()

list(LENGTH symbols count)
set(body "// Generated at build time by scripts/lazy_objects.cmake; do not edit.\n")
string(APPEND body "#include \"kernel/lazy_objects.h\"\n\n#include <iterator>\n\n")
if(count EQUAL 0)
  file(WRITE ${OUT}.tmp "${body}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
  return()
endif()
math(EXPR last "${count} - 1")

# The stubs, the slots they jump through and the way into the loader. A slot first holds a
# thunk that passes the stub's number to the loader; the loader keeps every argument register,
# asks orvekLazyResolve for the function, puts the registers back and jumps there, so the
# function (or the fault raised in its place) runs as if called directly.
# Per processor: the section's start, one stub with its thunk (@I@ the stub's number, @NAME@ its
# function), the way into the loader and one slot.
if(ARCH STREQUAL "x86_64")
  set(head "    .pushsection .text\n")
  set(stub [[
    .p2align 3
    .globl @NAME@
    .hidden @NAME@
    .type @NAME@, @function
@NAME@:
    jmp *orvek_lazy_slots+@I@*8(%rip)
    .size @NAME@, .-@NAME@
.Lorvek_lazy_thunk_@I@:
    pushq $@I@
    jmp .Lorvek_lazy_enter
]])
  set(enter [[
.Lorvek_lazy_enter:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rdi
    pushq %rsi
    pushq %rdx
    pushq %rcx
    pushq %r8
    pushq %r9
    pushq %rax
    subq $128, %rsp
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    movq 8(%rbp), %rdi
    call orvekLazyResolve
    movq %rax, %r11
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    addq $128, %rsp
    popq %rax
    popq %r9
    popq %r8
    popq %rcx
    popq %rdx
    popq %rsi
    popq %rdi
    popq %rbp
    addq $8, %rsp
    jmp *%r11
    .pushsection .data
    .p2align 3
    .globl orvek_lazy_slots
    .hidden orvek_lazy_slots
orvek_lazy_slots:
]])
  set(slot "    .quad .Lorvek_lazy_thunk_@I@\n")
elseif(ARCH STREQUAL "arm")
  set(head "    .pushsection .text\n    .syntax unified\n    .arm\n")
  set(stub [[
    .p2align 2
    .globl @NAME@
    .hidden @NAME@
    .type @NAME@, %function
@NAME@:
    ldr ip, .Lorvek_lazy_at_@I@
.Lorvek_lazy_pc_@I@:
    add ip, pc, ip
    ldr pc, [ip]
.Lorvek_lazy_at_@I@:
    .word orvek_lazy_slots+@I@*4-(.Lorvek_lazy_pc_@I@+8)
    .size @NAME@, .-@NAME@
.Lorvek_lazy_thunk_@I@:
    movw ip, #@I@
    b .Lorvek_lazy_enter
]])
  # Six words and eight doubles keep the stack at the 8-byte alignment calls expect.
  set(enter [[
.Lorvek_lazy_enter:
    push {r0-r3, ip, lr}
    vpush {d0-d7}
    mov r0, ip
    bl orvekLazyResolve
    str r0, [sp, #80]
    vpop {d0-d7}
    pop {r0-r3, ip, lr}
    bx ip
    .pushsection .data
    .p2align 2
    .globl orvek_lazy_slots
    .hidden orvek_lazy_slots
orvek_lazy_slots:
]])
  set(slot "    .word .Lorvek_lazy_thunk_@I@\n")
else()
  message(FATAL_ERROR "no stubs for the processor ${ARCH}")
endif()
set(asm "${head}")
foreach(i RANGE ${last})
  list(GET symbols ${i} name)
  string(REPLACE "@I@" "${i}" one "${stub}")
  string(REPLACE "@NAME@" "${name}" one "${one}")
  string(APPEND asm "${one}")
endforeach()
string(APPEND asm "${enter}")
foreach(i RANGE ${last})
  string(REPLACE "@I@" "${i}" one "${slot}")
  string(APPEND asm "${one}")
endforeach()
string(APPEND asm "    .popsection\n    .popsection\n")

string(APPEND body "asm(R\"orvek_lazy(\n${asm})orvek_lazy\");\n\n")
string(APPEND body "namespace {\n")
# A C++ array of the texts of a list.
function(text_array out name)
  set(text "const char* const ${name}[] = {\n")
  foreach(item ${ARGN})
    string(APPEND text "    \"${item}\",\n")
  endforeach()
  set(${out} "${text}};\n" PARENT_SCOPE)
endfunction()
text_array(sonames_cpp kSonames ${sonames})
text_array(labels_cpp kLibraries ${labels})
text_array(symbols_cpp kSymbols ${symbols})
string(APPEND body "${sonames_cpp}${labels_cpp}${symbols_cpp}")
string(APPEND body "const unsigned char kOwners[] = {\n   ")
foreach(owner ${owners})
  string(APPEND body " ${owner},")
endforeach()
string(APPEND body "\n};\n} // namespace\n\n")
string(APPEND body "extern \"C\" void* orvek_lazy_slots[];\n\n")
string(APPEND body "namespace {\nconst orvek::LazyObjects kObjects{kSonames, kLibraries, std::size(kSonames), kSymbols, kOwners,\n")
string(APPEND body "                                  orvek_lazy_slots, ${count}};\n} // namespace\n\n")
string(APPEND body "// Called by the stubs' way into the loader above.\n")
string(APPEND body "extern \"C\" __attribute__((visibility(\"hidden\"))) void* orvekLazyResolve(size_t index) {\n")
string(APPEND body "    return orvek::resolveLazy(kObjects, index);\n}\n")
file(WRITE ${OUT}.tmp "${body}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
