# Sourced: light_prefix DIR makes DIR a light Wine prefix beside $WINEPREFIX (the build's) and
# exports it as WINEPREFIX: its own registry, wineserver and desktop, the build prefix's
# Windows folder, and a Program Files of its own for the library's log. Cheap enough for one
# run, and nothing it does holds a desktop of the tests.
light_prefix() {
  local base="$WINEPREFIX" entry
  export WINEPREFIX="$1"
  mkdir -p "$WINEPREFIX/drive_c/Program Files/extra"
  cp -a "$base"/*.reg "$base/.update-timestamp" "$base/dosdevices" "$WINEPREFIX/"
  for entry in "$base/drive_c"/*; do
    case "$(basename "$entry")" in
    "Program Files" | progra~1) ;;
    *) ln -s "$entry" "$WINEPREFIX/drive_c/$(basename "$entry")" ;;
    esac
  done
  ln -s "Program Files" "$WINEPREFIX/drive_c/progra~1"
}
