# Sourced by the install scripts: the Exec value of a desktop entry, written the way the program
# writes its own autostart entry, so that GLib and the install scripts read the same path back.

# The value that runs `path` with no arguments: "%" doubled; the whole argument in double quotes
# when it holds a reserved character (a space among them), with ", `, $ and \ escaped inside;
# then the escapes of any string value (\\, \n, \t, \r).
desktop_exec_value() {  # path
  local arg=${1//%/%%} out='' c i quote=0
  [ -n "$arg" ] || quote=1
  for ((i = 0; i < ${#arg}; i++)); do
    case ${arg:i:1} in
      ' ' | $'\t' | $'\n' | '"' | "'" | '\' | '>' | '<' | '~' | '|' | '&' | ';' | '$' | '*' | '?' | '#' | '(' | ')' | '`')
        quote=1 ;;
    esac
  done
  if ((quote)); then
    local inner=''
    for ((i = 0; i < ${#arg}; i++)); do
      c=${arg:i:1}
      case $c in '"' | '`' | '$' | '\') inner+='\' ;; esac
      inner+=$c
    done
    arg="\"$inner\""
  fi
  for ((i = 0; i < ${#arg}; i++)); do
    c=${arg:i:1}
    case $c in
      '\') out+='\\' ;;
      $'\n') out+='\n' ;;
      $'\t') out+='\t' ;;
      $'\r') out+='\r' ;;
      *) out+=$c ;;
    esac
  done
  printf '%s' "$out"
}
