# Bash completion for kelvaro-cli: its commands (and eeprom's), each command's options, the values that
# options take, the pins, files, and the serial numbers of the chips present (from `kelvaro-cli list`).
_kelvaro_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="list show configure set clear port get write eeprom tty watch doctor"
    local common="--id --serial --path --json --help"
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            list | show | configure | set | clear | port | get | write | eeprom | tty | watch | doctor)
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
            values=$("${COMP_WORDS[0]}" list 2>/dev/null | awk 'NR > 1 && $3 != "-" { print $3 }')
            ;;
        --path)
            COMPREPLY=($(compgen -f -- "${cur:-/dev/hidraw}"))
            return
            ;;
        --from | --output)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --id | --io-map | --baud | --default-outputs | --interval | --count | --for)
            COMPREPLY=()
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
        watch) options="--interval --count --for" ;;
        "") options="--version" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options $common" -- "$cur"))
    elif [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    else
        case $command in
            set | clear | get | watch) COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7" -- "$cur")) ;;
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
            "eeprom save" | "eeprom load") COMPREPLY=($(compgen -f -- "$cur")) ;;
            *) COMPREPLY=() ;;
        esac
    fi
}
complete -F _kelvaro_cli kelvaro-cli
