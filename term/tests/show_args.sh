#!/bin/sh
# Shows how its arguments arrived: their count and the bytes of each.
printf 'argc=%s\n' "$#"
for a in "$@"; do
    printf 'arg=%s\n' "$(printf '%s' "$a" | od -An -tx1 | tr -d ' \n')"
done
printf 'sigblk=%s\n' "$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status)"
echo END
