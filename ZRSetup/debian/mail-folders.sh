# renew_mail_folders: root's record of the folders of mail
# ($state/mail-folders, "<setting>=<folder>" a line), renewed: what the
# programs say is in force now (read as the services' account, a
# redirection followed; only lines of their form), and every folder the
# record named before that is still there: mail a setting once put
# somewhere stays mail after the setting went (a purge kept it, a later one
# must too). Programs that cannot say leave the record as it was.
renew_mail_folders() {
    [ -d "$state" ] && [ ! -L "$state" ] || return 0
    record="$state/mail-folders"
    rm -f "$record.said" "$record.new"
    said=""
    # Only read (a kill changes nothing); a lock the group keeps is waited
    # on for a bound by each program, and the whole word by this one.
    if timeout -s KILL 60 "$root/bin/ZRInst" -mailfolders >"$record.said" 2>/dev/null; then
        said=yes
    else
        echo "quillmere: the programs could not say which folders hold mail: $record stays as it was" >&2
    fi
    {
        if [ -n "$said" ]; then
            tr -d '\r' <"$record.said" | grep -E '^[A-Za-z0-9 ]+ Directory=/' || true
        fi
        if [ -f "$record" ] && [ ! -L "$record" ]; then
            while IFS= read -r line; do
                if [ -z "$said" ] || [ -d "${line#*=}" ]; then printf '%s\n' "$line"; fi
            done <"$record"
        fi
    } | sort -u >"$record.new"
    rm -f "$record.said"
    chmod 0600 "$record.new"
    mv -f "$record.new" "$record"
}
