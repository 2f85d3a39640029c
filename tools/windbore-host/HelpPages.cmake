# cmake -DHOST=<windbore-host> -DVERSION=<x.y> -DDOCS=<docs folder> -DMAN=<out.1> -DCOMPLETION=<out.bash>
#       -P HelpPages.cmake
#
# The man page and the bash completion of windbore-host, made from the program's
# own --help so that neither can drift from the options it takes, and from the
# pages of docs/ that say what the options do together (the command line, the
# patch format, MIDI), so that the page a user reads on the web is the man page.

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

# Markdown of docs/ as roff: "## X" a section (.SH X in capitals, or .SS X under `section`),
# paragraphs, bullets, two-column tables as tagged paragraphs, code blocks unfilled; inline
# code and bold in bold, links as their text. The page's own title and images are left
# out, and with `keep` (a regular expression) only the "## " sections it matches.
function(markdown_as_roff out path section keep)
  file(READ ${path} text)
  # Held aside while the text is a list of lines: the list's separator, and the brackets
  # that would keep one from splitting.
  string(ASCII 1 semicolon)
  string(ASCII 2 open)
  string(ASCII 3 close)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(roff "")
  if(section)
    string(APPEND roff ".SH ${section}\n")
  endif()
  set(code OFF)
  set(table OFF)
  set(skipping OFF)
  foreach(line IN LISTS lines)
    if(line MATCHES "^```")
      if(NOT skipping)
        if(code)
          string(APPEND roff ".fi\n.RE\n")
        else()
          string(APPEND roff ".PP\n.RS 2\n.nf\n")
        endif()
      endif()
      if(code)
        set(code OFF)
      else()
        set(code ON)
      endif()
      continue()
    endif()
    if(NOT code AND line MATCHES "^## (.*)")
      set(heading "${CMAKE_MATCH_1}")
      if(keep AND NOT heading MATCHES "${keep}")
        set(skipping ON)
        continue()
      endif()
      set(skipping OFF)
      if(section)
        string(APPEND roff ".SS ${heading}\n")
      else()
        string(TOUPPER "${heading}" heading)
        string(APPEND roff ".SH ${heading}\n")
      endif()
      continue()
    endif()
    if(skipping OR (NOT code AND line MATCHES "^# |^!${open}"))
      continue()
    endif()
    if(keep AND NOT DEFINED heading)
      continue()
    endif()
    string(REPLACE "\\" "\\e" line "${line}")
    if(code)
      string(REGEX REPLACE "^([.'])" "\\\\&\\1" line "${line}")
      string(APPEND roff "${line}\n")
      continue()
    endif()
    string(REGEX REPLACE "`([^`]*)`" "\\\\fB\\1\\\\fR" line "${line}")
    string(REGEX REPLACE "\\*\\*([^*]*)\\*\\*" "\\\\fB\\1\\\\fR" line "${line}")
    string(REGEX REPLACE "${open}([^${close}]*)${close}\\([^)]*\\)" "\\1" line "${line}")
    foreach(pair "×=\\(mu" "±=\\(+-" "…=..." "→=\\(->" "−=\\-" "·=\\(md" "⁻¹=^-1")
      string(REGEX MATCH "^([^=]+)=(.*)$" parts "${pair}")
      string(REPLACE "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" line "${line}")
    endforeach()
    if(line MATCHES "^\\|")
      if(NOT table)
        set(table ON)  # the header row
      elseif(NOT line MATCHES "^\\|[-| ]+\\|$")
        string(REGEX REPLACE "^\\| (.*) \\|$" "\\1" cells "${line}")
        string(FIND "${cells}" " | " split)
        string(SUBSTRING "${cells}" 0 ${split} tag)
        math(EXPR rest "${split} + 3")
        string(SUBSTRING "${cells}" ${rest} -1 body)
        string(REPLACE " | " ": " body "${body}")
        string(APPEND roff ".TP\n${tag}\n${body}\n")
      endif()
      continue()
    endif()
    set(table OFF)
    if(line STREQUAL "")
      string(APPEND roff ".PP\n")
    elseif(line MATCHES "^- (.*)")
      string(APPEND roff ".IP \\(bu 2\n${CMAKE_MATCH_1}\n")
    else()
      string(REGEX REPLACE "^ +" "" line "${line}")
      string(REGEX REPLACE "^([.'])" "\\\\&\\1" line "${line}")
      string(APPEND roff "${line}\n")
    endif()
  endforeach()
  string(REPLACE "${semicolon}" ";" roff "${roff}")
  string(REPLACE "${open}" "[" roff "${roff}")
  string(REPLACE "${close}" "]" roff "${roff}")
  set(${out} "${roff}" PARENT_SCOPE)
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
markdown_as_roff(block ${DOCS}/cli.md "" "^(The module|Rendering|Exit status)$")
string(APPEND man "${block}")
markdown_as_roff(block ${DOCS}/patch-format.md "PATCH FORMAT" "")
string(APPEND man "${block}")
markdown_as_roff(block ${DOCS}/midi.md "MIDI FILES" "")
string(APPEND man "${block}")
string(APPEND man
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
markdown_as_roff(block ${DOCS}/cli.md "" "^Examples$")
string(APPEND man "${block}")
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
