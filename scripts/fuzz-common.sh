# Shared by scripts/run-fuzz.sh and scripts/fuzz-long.sh (sourced, not run).
# fuzz_flags NAME: the libFuzzer flags of fuzz/NAME.options ("key = value"
# lines below [libfuzzer]; a dict is named relative to fuzz/).
fuzz_flags() {
  local options="fuzz/$1.options" key value
  [ -f "$options" ] || return 0
  while IFS='=' read -r key value; do
    key="${key// /}"
    value="${value#"${value%%[! ]*}"}"
    case "$key" in
      '' | '#'* | '['*) continue ;;
      dict) echo "-dict=fuzz/$value" ;;
      *) echo "-$key=$value" ;;
    esac
  done <"$options"
}
