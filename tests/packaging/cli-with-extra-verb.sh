#!/usr/bin/env bash
# Stands in for a velkin-cli that has grown a verb ("deploy") and an option
# ("list --width"), to show that the man page and completion checks notice
# both. The real program is $VELKIN_CLI.
case "$*" in
  --help)
    "$VELKIN_CLI" --help
    echo "  deploy                      Copy FILE and every module it needs into DIR"
    ;;
  "deploy --help")
    printf 'Usage: velkin-cli deploy [OPTIONS] FILE DIR\n\nOptions:\n  -h,--help  Print this help message and exit\n  --path DIR  Also look in DIR\n'
    ;;
  "list --help")
    "$VELKIN_CLI" list --help
    echo "  --width COLUMNS             Wrap the output at COLUMNS"
    ;;
  *) exec "$VELKIN_CLI" "$@" ;;
esac
