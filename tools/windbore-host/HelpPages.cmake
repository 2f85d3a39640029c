# cmake -DHOST=<windbore-host> -DVERSION=<x.y> -DMAN=<out.1> -DCOMPLETION=<out.bash> -P HelpPages.cmake
#
# The man page and the bash completion of windbore-host, made from the program's
# own --help so that neither can drift from the options it takes.

function(help_of out)
  execute_process(COMMAND ${HOST} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${HOST} ${ARGN} --help failed (${status})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Help text as roff without filling: backslashes escaped, no line taken for a request.
function(as_roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

# Option names (-x and --long) listed by a help text.
function(options_of out text)
  string(REGEX MATCHALL "\n  (-[A-Za-z],)?--[a-z][a-z-]*" found "${text}")
  set(names "")
  foreach(entry IN LISTS found)
    string(REGEX REPLACE "^\n  " "" entry "${entry}")
    string(REPLACE "," ";" entry "${entry}")
    list(APPEND names ${entry})
  endforeach()
  list(JOIN names " " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

# Bash case arms, appended to `cases`, that set `values` after an option of the
# command that takes one of a listed set ("-f,--format TEXT:{float,pcm16,pcm24}").
function(value_cases_of cases text)
  string(REGEX MATCHALL "\n  (-[A-Za-z],)?--[a-z][a-z-]* [A-Z]+:{[^}]*}" found "${text}")
  set(lines "${${cases}}")
  foreach(entry IN LISTS found)
    string(REGEX REPLACE "^\n  ([^ ]+) [A-Z]+:{([^}]*)}$" "\\1;\\2" parts "${entry}")
    list(GET parts 0 names)
    list(GET parts 1 values)
    string(REPLACE "," "|" names "${names}")
    string(REPLACE "," " " values "${values}")
    string(APPEND lines "            ${names}) values=\"${values}\" ;;\n")
  endforeach()
  set(${cases} "${lines}" PARENT_SCOPE)
endfunction()

help_of(top)
# The subcommands, in the order --help lists them.
string(REGEX REPLACE ".*\nSubcommands:\n" "" listing "${top}")
string(REGEX MATCHALL "(^|\n)  [a-z][a-z-]*" commands "${listing}")
list(TRANSFORM commands REPLACE "^\n?  " "")
# The synopsis: each command's own usage line.
set(synopsis "")
foreach(command IN LISTS commands)
  help_of(text ${command})
  string(REGEX MATCH "Usage: [^ ]+ ([^\n]*)" usage "${text}")
  string(APPEND synopsis ".B windbore-host\n${CMAKE_MATCH_1}\n.br\n")
endforeach()

string(CONCAT man
  ".TH WINDBORE-HOST 1 \"\" \"windbore-host ${VERSION}\" \"User Commands\"\n"
  ".SH NAME\n"
  "windbore-host \\- describe a module library, render patches through it, validate it\n"
  ".SH SYNOPSIS\n"
  "${synopsis}"
  ".B windbore-host\n"
  "\\-\\-help | \\-\\-version\n"
  ".SH DESCRIPTION\n"
  "windbore-host drives a module library through its binary interface, as a host does: "
  "a library of this platform in its own process, or a 32-bit Windows DLL inside a 32-bit process under wine.\n")
as_roff(block "${top}")
string(APPEND man "${block}")
set(completion_cases "")
foreach(command IN LISTS commands)
  help_of(text ${command})
  as_roff(block "${text}")
  string(APPEND man ".SH ${command}\n" "${block}")
  options_of(names "${text}")
  set(value_cases "")
  value_cases_of(value_cases "${text}")
  string(APPEND completion_cases "    ${command}) options=\"${names}\"\n"
         "        case \$previous in\n${value_cases}        esac ;;\n")
endforeach()
string(APPEND man
  ".SH EXIT STATUS\n"
  "0 when the command did its work (a render may still print warnings), 1 when it failed, "
  "2 for a usage error. Every error begins with \\(lqwindbore-host: error:\\(rq.\n"
  ".SH ENVIRONMENT\n"
  ".TP\n.B WINDBORE_BRIDGE\n"
  "windbore-bridge.exe, the describer and renderer of a Windows DLL under wine, when no \\-\\-bridge is given. "
  "Without either, it is looked for next to the DLL.\n"
  ".SH FILES\n"
  ".TP\n.I share/windbore/patches/\n"
  "under the install prefix: the example patches; default.json is the built-in phrase.\n"
  ".TP\n.I lib/windbore/\n"
  "under the install prefix: the native module library, and in windows/ the Windows DLL and its helpers "
  "when the build had them.\n")
file(WRITE ${MAN} "${man}")

list(JOIN commands " " command_words)
file(WRITE ${COMPLETION} "# bash completion of windbore-host, made from its --help
_windbore_host()
{
    local current=\${COMP_WORDS[COMP_CWORD]} previous=\${COMP_WORDS[COMP_CWORD-1]} options=\"\" values=\"\"
    if [ \"\$COMP_CWORD\" -eq 1 ]; then
        COMPREPLY=(\$(compgen -W \"${command_words} --help --version\" -- \"\$current\"))
        return
    fi
    case \${COMP_WORDS[1]} in
${completion_cases}    esac
    if [ -n \"\$values\" ]; then
        COMPREPLY=(\$(compgen -W \"\$values\" -- \"\$current\"))
    elif [[ \$current == -* ]]; then
        COMPREPLY=(\$(compgen -W \"\$options\" -- \"\$current\"))
    else
        COMPREPLY=(\$(compgen -f -- \"\$current\"))
    fi
}
complete -o filenames -F _windbore_host windbore-host
")
