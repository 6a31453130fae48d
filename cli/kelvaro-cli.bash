# Bash completion for kelvaro-cli: its commands (and eeprom's), each command's options, the values that options take,
# the pins, file names, and the serial numbers of the chips present (from `kelvaro-cli list --json`).

# Adds each word that starts with $cur to COMPREPLY, quoted as the shell reads it back, so that a word
# with spaces stays one word.
_kelvaro_cli_offer() {
    local cur=$1 word
    shift
    for word in "$@"; do
        [[ $word == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$word")")
    done
}

# File names that start with $1: a directory with its slash, so that the name can go on into it.
_kelvaro_cli_files() {
    local name
    local -a names
    mapfile -t names < <(compgen -f -- "$1")
    for name in "${names[@]}"; do
        if [[ -d $name ]]; then
            COMPREPLY+=("$(printf '%q' "$name")/")
            compopt -o nospace 2>/dev/null
        else
            COMPREPLY+=("$(printf '%q' "$name")")
        fi
    done
}

# The serial numbers of the chips with the ids given on the line (--id VID:PID or --id=VID:PID).
_kelvaro_cli_serials() {
    local i ids=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --id) ids=(--id "${COMP_WORDS[i + 1]}") ;;
            --id=*) ids=("${COMP_WORDS[i]}") ;;
        esac
    done
    local line serial
    while IFS= read -r line; do
        [[ $line =~ ^\ *\"serial_number\":\ \"(.*)\",?$ ]] || continue
        serial=${BASH_REMATCH[1]}
        serial=${serial//\\\"/\"}
        serial=${serial//\\\\/\\}
        [[ -n $serial ]] && printf '%s\n' "$serial"
    done < <("${COMP_WORDS[0]}" list --json "${ids[@]}" 2>/dev/null)
}

_kelvaro_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="list show configure set clear port get write eeprom tty watch doctor session"
    local common="--id --serial --path --json --help"
    local command="" i
    COMPREPLY=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            list | show | configure | set | clear | port | get | write | eeprom | tty | watch | doctor | session)
                command=${COMP_WORDS[i]}
                break
                ;;
        esac
    done
    # eeprom's own command follows it: "eeprom read".
    if [[ $command == eeprom ]]; then
        for ((i++; i < COMP_CWORD; i++)); do
            case ${COMP_WORDS[i]} in
                read | write | save | load)
                    command="eeprom ${COMP_WORDS[i]}"
                    break
                    ;;
            esac
        done
    fi

    local values=""
    case $prev in
        --rx-led | --tx-led) values="off on toggle blink-slow blink-fast" ;;
        --blink-speed) values="slow fast" ;;
        --flow) values="none rts-cts" ;;
        --usbcfg | --sspnd | --invert) values="on off" ;;
        --serial)
            local -a serials
            mapfile -t serials < <(_kelvaro_cli_serials)
            _kelvaro_cli_offer "$cur" "${serials[@]}"
            return
            ;;
        --path)
            _kelvaro_cli_files "${cur:-/dev/hidraw}"
            return
            ;;
        --from | --output)
            _kelvaro_cli_files "$cur"
            return
            ;;
        --time) values="relative epoch iso" ;;
        --id | --io-map | --baud | --default-outputs | --interval | --count | --for)
            return
            ;;
    esac
    if [[ -n $values ]]; then
        COMPREPLY=($(compgen -W "$values" -- "$cur"))
        return
    fi

    local options=""
    case $command in
        configure)
            options="--io-map --baud --rx-led --tx-led --blink-speed --flow --usbcfg --sspnd --invert"
            options+=" --default-outputs --from --dry-run"
            ;;
        set | clear | port | write | "eeprom load") options="--dry-run" ;;
        "eeprom read") options="--output" ;;
        watch) options="--interval --count --for --time --rising --falling --any" ;;
        session) options="--stop-on-error" ;;
        "") options="--version" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options $common" -- "$cur"))
    elif [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    else
        case $command in
            set | clear | get | watch)
                COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 GP0 GP1 GP2 GP3 GP4 GP5 GP6 GP7" -- "$cur"))
                ;;
            write)
                # bash splits GP3=1 at the "=": after it comes the level, before it the pin and "=".
                if [[ $prev == = ]]; then
                    COMPREPLY=($(compgen -W "0 1" -- "$cur"))
                else
                    COMPREPLY=($(compgen -W "GP0= GP1= GP2= GP3= GP4= GP5= GP6= GP7=" -- "$cur"))
                    compopt -o nospace 2>/dev/null
                fi
                ;;
            eeprom) COMPREPLY=($(compgen -W "read write save load" -- "$cur")) ;;
            "eeprom save" | "eeprom load") _kelvaro_cli_files "$cur" ;;
        esac
    fi
}
complete -F _kelvaro_cli kelvaro-cli
