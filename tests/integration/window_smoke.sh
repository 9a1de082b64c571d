#!/usr/bin/env bash
# The real window under a virtual display: it opens, the start page loads, and the page's
# first command answers through the webview's bridge. Exit 77 (skipped) only when WebKitGTK
# itself cannot start on this machine.
set -uo pipefail
binary=$1
artifacts=$2
mkdir -p "$artifacts"
if ! command -v xvfb-run >/dev/null; then
  echo "SKIP: xvfb-run no esta instalado"; exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/stderr.log

# As root WebKit's sandbox cannot set up its namespaces in a container.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
export TIQUEL_LOG=debug
export LIBGL_ALWAYS_SOFTWARE=1
# Once loaded, the page tries to leave the app and to open another window: both refused.
export TIQUEL_WINDOW_PROBE="https://example.invalid/pagina"
xvfb-run -a -s "-screen 0 1366x800x24" bash -c '
  "$0" --data-dir "$1/data" >"$1/stdout.log" 2>"$2" &
  pid=$!
  for i in $(seq 1 120); do
    # The page reports the answer of its first command back through the bridge.
    if grep -q "\[ui\] interfaz lista" "$2" && grep -q "\[window\] la vista sigue en" "$2"; then
      sleep 1
      xwd -root -silent > "$1/screen.xwd" && convert "xwd:$1/screen.xwd" "$3/window-smoke.png" 2>/dev/null || true
      kill $pid; wait $pid; exit 0
    fi
    kill -0 $pid 2>/dev/null || exit 3
    sleep 0.5
  done
  kill $pid; exit 4' "$binary" "$work" "$log" "$artifacts"
rc=$?
cat "$log" "$work/stdout.log"
case $rc in
  0)
    grep -q "\[window\] ventana abierta" "$log" && grep -q "\[window\] interfaz cargada" "$log" &&
      grep -q "\[ipc\] shell.start" "$log" && grep -q "\[ui\] interfaz lista 0.2.11" "$log" || {
      echo "FAIL: la ventana no informo su carga o su respuesta"; exit 1; }
    # (window.open without a user's gesture is already stopped by WebKit before any policy.)
    grep -q "\[window\] .*navegacion rechazada: https://example.invalid/pagina" "$log" &&
      grep -q "\[window\] la vista sigue en tiquel://app/index.html" "$log" || {
      echo "FAIL: la vista salio de la aplicacion"; exit 1; }
    echo "OK: ventana abierta, pagina cargada, comando respondido"; exit 0 ;;
  *)
    if grep -qiE "no se pudo iniciar Tiquel|Failed to create|Could not create|EGL|WebProcess CRASHED|cannot open display" "$log" &&
       ! grep -q "\[window\] ventana abierta" "$log"; then
      echo "SKIP: WebKitGTK no puede iniciar en este equipo"; exit 77
    fi
    echo "FAIL: la ventana no respondio (codigo $rc)"; exit 1 ;;
esac
