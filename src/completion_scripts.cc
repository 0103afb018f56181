/*
 * Keeps one completion script per shell as text and hands it out with the request name filled in.
 * Once loaded, a script runs the typed program with that request and the words up to the cursor,
 * then turns each answer line, a choice and perhaps a tab and a description, into what its shell
 * expects. The word being completed goes last, even when empty, because completionChoices takes
 * the last word as the prefix to match. Error output of the call is dropped to keep the command
 * line clear.
 */
#include "completion_scripts.h"

namespace {

// Each script calls the program the operator typed, so that the choices come
// from the configuration beside that very executable. "@REQUEST@" stands for
// the name of the request the script sends.

constexpr const char kBashScript[] = R"SCRIPT(# bash completion for qlane
# Load it with:  source <(qlane completion bash)

# Sets REPLY to the word without the shell quoting the shell will remove
# when it runs the command.
__qlane_dequote() {
  REPLY=$1
  case $REPLY in
    \'*) REPLY=${REPLY#\'}; REPLY=${REPLY%\'} ;;
    \"*) REPLY=${REPLY#\"}; REPLY=${REPLY%\"} ;;
    *) REPLY=${REPLY//\\/} ;;
  esac
}

__qlane_complete() {
  local program=${COMP_WORDS[0]} current=${COMP_WORDS[COMP_CWORD]}
  [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
  local -a words=()
  local i REPLY
  for ((i = 1; i <= COMP_CWORD; i++)); do
    __qlane_dequote "${COMP_WORDS[i]}"
    words+=("$REPLY")
  done
  COMPREPLY=()
  local choice
  while IFS= read -r choice; do
    choice=${choice%%$'\t'*}
    if [[ $current != [\'\"]* ]]; then
      printf -v choice '%q' "$choice"
    fi
    COMPREPLY+=("$choice")
  done < <("$program" @REQUEST@ "${words[@]}" 2>/dev/null)
}

complete -F __qlane_complete qlane
)SCRIPT";

// _describe splits an entry at its first unescaped colon, so colons in a choice are escaped:
// "a:b", a tab and "module" become "a\:b:module". The quoted (@Q) expansion removes shell quoting
// yet keeps empty words. The closing test serves both ways of loading: autoloaded from $fpath, the
// file is itself the function's first call and must complete at once; sourced, it only registers
// the function.
constexpr const char kZshScript[] = R"SCRIPT(#compdef qlane
# zsh completion for qlane
# Load it with:  source <(qlane completion zsh)
# or save it as _qlane in a folder listed in $fpath.

_qlane() {
  local program=${words[1]}
  [[ $program == '~/'* ]] && program=$HOME/${program#'~/'}
  local -a request choices
  request=("${(@Q)words[2,CURRENT]}")
  local answer choice
  answer=$("$program" @REQUEST@ "${request[@]}" 2>/dev/null)
  for choice in "${(@f)answer}"; do
    [[ -z $choice ]] && continue
    if [[ $choice == *$'\t'* ]]; then
      choices+=("${${choice%%$'\t'*}//:/\\:}:${choice#*$'\t'}")
    else
      choices+=("${choice//:/\\:}")
    fi
  done
  _describe -t qlane-choices 'qlane' choices
}

if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
  _qlane "$@"
else
  compdef _qlane qlane
fi
)SCRIPT";

// The answer passes through unchanged, since fish itself reads a tab as the start of the
// description. The quotes around $current keep an empty word as an argument.
constexpr const char kFishScript[] = R"SCRIPT(# fish completion for qlane
# Load it with:  qlane completion fish | source

function __qlane_complete
    set -l typed (commandline -opc)
    set -l program $typed[1]
    set -e typed[1]
    set -l current (commandline -ct)
    $program @REQUEST@ $typed "$current" 2>/dev/null
end

complete -c qlane -f -a '(__qlane_complete)'
)SCRIPT";

// The loop stops at the element that reaches the cursor, because that word is added afterwards
// from $wordToComplete and would otherwise be sent twice. A choice without a description serves as
// its own tooltip, as CompletionResult refuses an empty one. Choices with special characters are
// inserted in single quotes, with inner quotes doubled: it's becomes 'it''s'.
constexpr const char kPowerShellScript[] = R"SCRIPT(# PowerShell completion for qlane
# Load it with:  qlane completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName 'qlane', 'qlane.exe' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $elements = $commandAst.CommandElements
    $words = @()
    for ($i = 1; $i -lt $elements.Count; $i++) {
        $element = $elements[$i]
        if ($element.Extent.EndOffset -ge $cursorPosition) { break }
        if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            $words += $element.Value
        } else {
            $words += $element.Extent.Text
        }
    }
    $words += $wordToComplete
    # Windows PowerShell drops empty arguments to programs unless quoted.
    if ($PSVersionTable.PSVersion -lt [version]'7.3') {
        $words = $words | ForEach-Object { if ($_ -eq '') { '""' } else { $_ } }
    }
    $program = $elements[0].Extent.Text
    # qlane answers in UTF-8, and PowerShell reads a program's output in the
    # console's output encoding: that is UTF-8 for this call alone.
    $consoleEncoding = [Console]::OutputEncoding
    try {
        [Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false)
        & $program @REQUEST@ @words 2>$null | ForEach-Object {
            $choice, $description = $_ -split "`t", 2
            if (-not $description) { $description = $choice }
            $text = $choice
            if ($choice -match '[\s''"`$;,(){}@|&<>]') {
                $text = "'" + ($choice -replace "'", "''") + "'"
            }
            [System.Management.Automation.CompletionResult]::new(
                $text, $choice, 'ParameterValue', $description)
        }
    } finally {
        [Console]::OutputEncoding = $consoleEncoding
    }
}
)SCRIPT";

// Works on its own copy of the script, so the constants stay as they are. The request name is the
// only difference between a script's two variants.
std::string withRequest(std::string script, bool withDescriptions) {
  const std::string placeholder = "@REQUEST@";
  const std::string request = withDescriptions ? "__complete" : "__completeNoDesc";
  // The search resumes behind the inserted name, so inserted text is not searched again.
  for (size_t at = script.find(placeholder); at != std::string::npos;
       at = script.find(placeholder, at + request.size()))
    script.replace(at, placeholder.size(), request);
  return script;
}

}  // namespace

const std::vector<CompletionShell>& completionShells() {
  // Built once and kept until the program ends, so the pointers findShell in completion.cc returns
  // into it stay valid. The help screen and the offered choices follow this order. A shell added
  // here also needs its branch in completionScript.
  static const std::vector<CompletionShell> shells = {
      {"bash", "source <(qlane completion bash)"},
      {"fish", "qlane completion fish | source"},
      {"powershell", "qlane completion powershell | Out-String | Invoke-Expression"},
      {"zsh", "source <(qlane completion zsh)"},
  };
  return shells;
}

std::string completionScript(const std::string& shell, bool withDescriptions) {
  if (shell == "bash")
    return withRequest(kBashScript, withDescriptions);
  if (shell == "zsh")
    return withRequest(kZshScript, withDescriptions);
  if (shell == "fish")
    return withRequest(kFishScript, withDescriptions);
  // Any name not matched above ends here without an error, so callers must pass a name from
  // completionShells(), as runShellCommand does.
  return withRequest(kPowerShellScript, withDescriptions);
}
