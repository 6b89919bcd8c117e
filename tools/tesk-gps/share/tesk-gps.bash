# bash completion for tesk-gps: subcommands, their options and the values of
# the options that take one of a few words; files everywhere else.

_tesk_gps() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur="${COMP_WORDS[COMP_CWORD]}"
        prev="${COMP_WORDS[COMP_CWORD - 1]}"
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local subcommands="parse replay live simulate serve filter plot sky make-drive help"
    local sub="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
        -*) ;;
        *) sub="${words[i]}"; break ;;
        esac
    done

    if [[ -z $sub ]]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "--help --version" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
        fi
        return
    fi

    local opts=""
    case "$sub" in
    parse) opts="--help --modern --stats --out" ;;
    replay) opts="--help --modern --filter --smooth --format --realtime --rate --out --pty --raw --listen --queue" ;;
    live) opts="--help --modern --device --baud --parity --data-bits --stop-bits --filter --log --epochs --seconds --format --out" ;;
    simulate) opts="--help --speed --interval --format --start --realtime --out --pty" ;;
    serve) opts="--help --device --replay --simulate --speed --interval --rate --loop --filter --modern --listen --baud --parity --data-bits --stop-bits --queue --per-address --http" ;;
    filter) opts="--help --out" ;;
    plot) opts="--help --modern --filter --smooth --out" ;;
    sky) opts="--help --modern --at --out" ;;
    make-drive) opts="--help --out --seed --start --stop-seconds --tunnel-seconds --corrupt" ;;
    help)
        mapfile -t COMPREPLY < <(compgen -W "${subcommands% help}" -- "$cur")
        return
        ;;
    *) return ;;
    esac

    local values=""
    case "$sub:$prev" in
    replay:--format) values="jsonl text csv gpx nmea" ;;
    replay:--filter | live:--filter | plot:--filter | serve:--filter)
        # the filter's name, or (it is optional) the next argument
        mapfile -t COMPREPLY < <(compgen -W "track kinematic" -- "$cur")
        if [[ $cur == -* ]]; then
            mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -W "$opts" -- "$cur")
        else
            mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -- "$cur")
        fi
        return
        ;;
    live:--format) values="jsonl text" ;;
    simulate:--format) values="jsonl text gpx nmea" ;;
    live:--parity | serve:--parity) values="none odd even mark space" ;;
    live:--stop-bits | serve:--stop-bits) values="1 1.5 2" ;;
    live:--data-bits) values="5 6 7 8" ;;
    live:--baud) values="4800 9600 19200 38400 57600 115200" ;;
    live:--device)
        mapfile -t COMPREPLY < <(compgen -G "/dev/tty[AU]*" -- "$cur")
        return
        ;;
    serve:--device)
        mapfile -t COMPREPLY < <(compgen -G "/dev/tty[AU]*" -- "$cur")
        return
        ;;
    *:--out | *:--log | *:--pty | serve:--replay | serve:--simulate)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    *:--speed | *:--interval | *:--start | *:--epochs | *:--seconds | *:--at | *:--seed | \
        *:--stop-seconds | *:--tunnel-seconds | *:--corrupt | *:--rate | *:--listen | *:--queue | \
        serve:--per-address | \
        serve:--baud | serve:--data-bits)
        return
        ;;
    esac
    if [[ -n $values ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
        return
    fi

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$opts" -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}
complete -o filenames -F _tesk_gps tesk-gps
