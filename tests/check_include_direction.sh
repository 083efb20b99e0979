#!/usr/bin/env bash
# Fails when a source file includes a header of a floor above its own, or
# when the units of a folder that is kept free of them include one another in
# a ring.
#
# The floors, lowest first: rtl; bitmap and shell; core; app; platforms;
# importers. A Qt-free file includes headers of its own folder and of lower
# floors only, and never a qt/ header nor a Qt one. A qt/ half sits on top of
# every Qt-free folder and includes the qt/ halves of its own floor and below.
#
# A unit is a .h/.cpp pair; it depends on each unit of its own folder whose
# header either file includes. In the folders listed in ring_free no unit
# depends on itself through others: its own header says what it offers below
# it, and a ring would make every unit of it depend on all the others.
#
# Usage: check_include_direction.sh <source root>
set -u
root=${1:?source root}
cd "$root" || exit 2

files=()
for folder in rtl bitmap shell core app platforms importers; do
  for file in "$folder"/*.h "$folder"/*.cpp "$folder"/qt/*.h "$folder"/qt/*.cpp; do
    [[ -f $file ]] && files+=("$file")
  done
done
((${#files[@]})) || { echo "no sources under $root"; exit 2; }

awk '
BEGIN {
  floor["rtl"] = 0; floor["bitmap"] = 1; floor["shell"] = 1; floor["core"] = 2
  floor["app"] = 3; floor["platforms"] = 4; floor["importers"] = 5
}
function report(what) { print FILENAME ": " what; wrong++ }
FNR == 1 {
  checked++
  split(FILENAME, part, "/")
  folder = part[1]; qt = (part[2] == "qt"); own = floor[folder]
}
/^[ \t]*#[ \t]*include[ \t]*</ {
  if (!qt && match($0, /<(Q[A-Za-z]*|qt[^\/]*\/)[^>]*>/)) report("includes a Qt header: " $0)
  next
}
/^[ \t]*#[ \t]*include[ \t]*"/ {
  path = $0
  sub(/^[^"]*"/, "", path); sub(/".*$/, "", path)
  if (index(path, "/") == 0) next  # beside the file
  top = path; sub(/\/.*$/, "", top)
  rest = substr(path, length(top) + 2)
  if (!(top in floor)) { report("includes " path ", outside the library folders"); next }
  theirs = floor[top]
  if (rest ~ /^qt\//) {
    if (!qt) report("includes the qt/ header " path " in a Qt-free file")
    else if (theirs > own) report("includes " path ", a qt/ half above its own")
  } else if (!qt && top != folder && theirs >= own) {
    report("includes " path " of the floor " theirs " from the floor " own)
  }
}
END {
  print wrong + 0 " includes point the wrong way (" checked " files checked)"
  exit wrong > 0
}
' "${files[@]}"
direction=$?

ring_free="rtl shell core platforms importers"
awk -v ring_free="$ring_free" '
BEGIN { n = split(ring_free, list, " "); for (i = 1; i <= n; i++) free[list[i]] = 1 }
FNR == 1 {
  split(FILENAME, part, "/")
  folder = part[1]; unit = part[2]; sub(/\.(h|cpp)$/, "", unit)
  kept = (folder in free) && part[2] != "qt"
  if (kept) node[folder "/" unit] = 1
}
kept && /^[ \t]*#[ \t]*include[ \t]*"/ {
  path = $0
  sub(/^[^"]*"/, "", path); sub(/".*$/, "", path)
  if (index(path, "/") == 0) path = folder "/" path
  if (substr(path, 1, length(folder) + 1) != folder "/" || path !~ /\.h$/) next
  to = path; sub(/\.h$/, "", to)
  from = folder "/" unit
  if (to != from && !((from, to) in edge)) { edge[from, to] = 1; out[from] = out[from] " " to }
}
# Depth-first: a unit met again while it is still on the path closes a ring.
function visit(v,    deps, k, i, w, ring, j) {
  state[v] = 1; trail[++depth] = v; at[v] = depth
  k = split(out[v], deps, " ")
  for (i = 1; i <= k; i++) {
    w = deps[i]
    if (!(w in node)) continue
    if (state[w] == 1) {
      ring = ""
      for (j = at[w]; j <= depth; j++) ring = ring trail[j] " -> "
      print "includes in a ring: " ring w
      rings++
    } else if (!state[w]) {
      visit(w)
    }
  }
  state[v] = 2; depth--
}
END {
  for (v in node) if (!state[v]) visit(v)
  print rings + 0 " rings of includes in " ring_free
  exit rings > 0
}
' $(for folder in $ring_free; do ls "$folder"/*.h "$folder"/*.cpp 2>/dev/null; done)
rings=$?
((direction == 0 && rings == 0))
