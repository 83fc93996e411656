# Turns the location-service harness's callback lines into a report a person
# can follow: status changes, each fix, the satellites seen.
function hex_bits(h,    n, i, d) {
  n = 0; sub(/^0x/, "", h)
  for (i = 1; i <= length(h); i++) n += bits[substr(h, i, 1)]
  return n
}
function field(name,    i) {
  for (i = 1; i <= NF; i++) if (index($i, name "=") == 1) return substr($i, length(name) + 2)
  return ""
}
function clock(ms,    s) {
  s = int(ms / 1000) % 86400
  return sprintf("%02d:%02d:%02dZ", int(s / 3600), int(s / 60) % 60, s % 60)
}
BEGIN {
  split("0 1 1 2 1 2 2 3 1 2 2 3 2 3 3 4", b, " ")
  split("0 1 2 3 4 5 6 7 8 9 a b c d e f", d, " ")
  for (i = 1; i <= 16; i++) { bits[d[i]] = b[i]; bits[toupper(d[i])] = b[i] }
}
$1 == "caps"     { printf "  capabilities %s\n", $2; fflush(); next }
$1 == "status"   { printf "  status %s\n", $2; fflush(); next }
$1 == "location" {
  lat = field("lat"); lon = field("lon")
  printf "  fix %s  %.6f%s %.6f%s  alt %s m  speed %s m/s  bearing %s  accuracy %s m  (flags %s)\n",
    clock(field("time")), (lat < 0 ? -lat : lat), (lat < 0 ? "S" : "N"),
    (lon < 0 ? -lon : lon), (lon < 0 ? "W" : "E"),
    field("alt"), field("speed"), field("bearing"), field("accuracy"), field("flags")
  fflush(); next
}
$1 == "sv" {
  printf "      satellites: %s in view, %d used\n", field("count"), hex_bits(field("used"))
  fflush(); next
}
/^(init|start|stop|set_position_mode) -> / { printf "  %s\n", $0; fflush(); next }
