# fish completion for velkin-cli: verbs, each verb's options, directories
# after --path, --root and for root, files for the other arguments.

set -l verbs list tree locate-dll locate-usage root path check why bundle run imports exports info
set -l locating list tree locate-dll locate-usage path check why imports exports

complete -c velkin-cli -f
complete -c velkin-cli -n "not __fish_seen_subcommand_from $verbs" -s h -l help -d 'Print the help and exit'
complete -c velkin-cli -n "not __fish_seen_subcommand_from $verbs" -l version -d 'Print the version and exit'
complete -c velkin-cli -l color -x -a 'auto always never' -d 'When to mark not-found modules and problems in red'
complete -c velkin-cli -l jobs -x -d 'Work on N threads (default: one per processor)'
complete -c velkin-cli -n "not __fish_seen_subcommand_from $verbs" -a list -d 'The modules each FILE references and where each resolves'
complete -c velkin-cli -n "not __fish_seen_subcommand_from $verbs" -a tree -d "FILE's whole dependency closure, each module once"
complete -c velkin-cli -n "not __fish_seen_subcommand_from $verbs" -a locate-dll -d 'Files under the search root that could provide MODULE'
complete -c velkin-cli -n "not __fish_seen_subcommand_from $verbs" -a locate-usage -d 'Programs, then libraries, under the search root that use FILE'
complete -c velkin-cli -n "not __fish_seen_subcommand_from $verbs" -a root -d 'Print the search root; with DIR, store it'
complete -c velkin-cli -n "not __fish_seen_subcommand_from $verbs" -a path -d "The directories FILE's modules are looked for in"
complete -c velkin-cli -n "not __fish_seen_subcommand_from $verbs" -a imports -d 'The functions each FILE takes from each module'
complete -c velkin-cli -n "not __fish_seen_subcommand_from $verbs" -a exports -d 'The ordinal, name and forwarder of each export of each FILE'
complete -c velkin-cli -n "not __fish_seen_subcommand_from $verbs" -a check -d 'Whether FILE would load as installed, and what stops it'
complete -c velkin-cli -n "not __fish_seen_subcommand_from $verbs" -a why -d 'Each folder tried for MODULE of FILE and what it held'
complete -c velkin-cli -n "not __fish_seen_subcommand_from $verbs" -a bundle -d "Copy FILE and the modules it needs that are not the system's"

complete -c velkin-cli -n "__fish_seen_subcommand_from $verbs" -s h -l help -d 'Print the help and exit'
complete -c velkin-cli -n "__fish_seen_subcommand_from $locating" -F
complete -c velkin-cli -n "__fish_seen_subcommand_from $locating" -l json -d 'Print JSON'
complete -c velkin-cli -n "__fish_seen_subcommand_from $locating" -l path -x -a '(__fish_complete_directories)' -d 'Also look for modules in DIR'
complete -c velkin-cli -n "__fish_seen_subcommand_from $locating" -l no-default-path -d "Search only the file's directory, --path and VELKIN_PATH"
complete -c velkin-cli -n "__fish_seen_subcommand_from tree" -l flat -d 'Print each resolved path of the closure once'
complete -c velkin-cli -n "__fish_seen_subcommand_from tree" -l missing -d 'Print every problem with the chain that needs it'
complete -c velkin-cli -n "__fish_seen_subcommand_from tree" -l documents -d 'Open each module as its own document'
complete -c velkin-cli -n "__fish_seen_subcommand_from check" -l loaded-by -r -F -d 'Check FILE as a DLL that PROGRAM loads'
complete -c velkin-cli -n "__fish_seen_subcommand_from check" -l altered-search-path -d "Search FILE's folder for its imports instead of PROGRAM's"
complete -c velkin-cli -n "__fish_seen_subcommand_from check" -l strict -d 'Fail on problems met only through delay loads too'
complete -c velkin-cli -n "__fish_seen_subcommand_from check" -l functions -d 'List the functions taken from each module'
complete -c velkin-cli -n "__fish_seen_subcommand_from imports" -l check -d 'Mark the functions the resolved module does not export'
complete -c velkin-cli -n "__fish_seen_subcommand_from bundle" -F
complete -c velkin-cli -n "__fish_seen_subcommand_from bundle" -l path -x -a '(__fish_complete_directories)' -d 'Also look for modules in DIR'
complete -c velkin-cli -n "__fish_seen_subcommand_from bundle" -l no-default-path -d "Search only the file's directory, --path and VELKIN_PATH"
complete -c velkin-cli -n "__fish_seen_subcommand_from bundle" -l dry-run -d 'Print the copies without making them'
complete -c velkin-cli -n "__fish_seen_subcommand_from bundle" -l force -d 'Replace a different file of the same name'
complete -c velkin-cli -n "__fish_seen_subcommand_from locate-dll locate-usage" -l root -x -a '(__fish_complete_directories)' -d 'Search under DIR for this run'
complete -c velkin-cli -n "__fish_seen_subcommand_from root" -a '(__fish_complete_directories)'
complete -c velkin-cli -n "not __fish_seen_subcommand_from $verbs" -a run -d 'Run FILE under the compatibility layer and show what its loader loaded'
complete -c velkin-cli -n "__fish_seen_subcommand_from run" -F
complete -c velkin-cli -n "__fish_seen_subcommand_from run" -l json -d 'Print JSON'
complete -c velkin-cli -n "__fish_seen_subcommand_from run" -l timeout -x -d 'Stop the program after S seconds'
complete -c velkin-cli -n "__fish_seen_subcommand_from run" -l wine -r -d 'The layer to run FILE with'
complete -c velkin-cli -n "__fish_seen_subcommand_from run" -l output -r -d 'Write the report to FILE'
complete -c velkin-cli -n "__fish_seen_subcommand_from run" -l path -x -a '(__fish_complete_directories)' -d 'Also look for modules in DIR'
complete -c velkin-cli -n "__fish_seen_subcommand_from run" -l no-default-path -d "Search only the file's directory, --path and VELKIN_PATH"
complete -c velkin-cli -n "not __fish_seen_subcommand_from $verbs" -a info -d 'What each FILE is: kind, machine, flags, version, manifest, .NET, signature'
complete -c velkin-cli -n "__fish_seen_subcommand_from info" -F
complete -c velkin-cli -n "__fish_seen_subcommand_from info" -l json -d 'Print JSON'
complete -c velkin-cli -n "__fish_seen_subcommand_from imports exports" -l demangle -d 'Show decorated C++ names in readable form'
