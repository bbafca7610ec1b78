#!/usr/bin/env bash
# Retakes the README's pictures (docs/*.png) of the built program under a
# virtual X display, on a ledger of eight sample entries. Needs Xvfb, xdotool,
# ImageMagick and sqlite3 (apt-get install xvfb xdotool imagemagick sqlite3);
# DISPLAY_NUMBER picks the display (default 99).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
program="$here/build/app/quitarel"
[ -x "$program" ] || { echo "build first: ./scripts/build.sh" >&2; exit 1; }
for tool in Xvfb xdotool /usr/bin/import /usr/bin/convert sqlite3; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

export DISPLAY=":${DISPLAY_NUMBER:-99}"
work=$(mktemp -d)
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pid=""
cleanup() { [ -z "$pid" ] || kill "$pid" 2>/dev/null || true; kill "$xvfb"; rm -rf "$work"; }
trap cleanup EXIT
sleep 1
cd "$work"

start() { "$program" >/dev/null 2>&1 & pid=$!; sleep 2; }
stop() { kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""; }
main_window() { xdotool search --name '^Quitarel$' | head -1; }

# A new ledger ("Sim" to the question), then the sample entries.
start
xdotool key Return
sleep 1
stop
sqlite3 DADOS.mdb <<'SQL'
INSERT INTO a_pagar (nro_documento, data_vencimento, valor_documento, cod_fornecedor, tipo_documento,
                     "Descrição", "data_lançamento", data_pagamento) VALUES
('NF 1021', '05/03/2026', '1.250,00', '12', 'Nota Fiscal', 'Papelaria Central', '20/02/2026', '04/03/2026'),
('34190.0056', '10/03/2026', '389,90', '7', 'Boleto', 'Conta de energia', '25/02/2026', NULL),
('CH 000845', '12/03/2026', '2.400,00', '3', 'Cheque', 'Aluguel da loja', '01/03/2026', NULL),
('NF 5532', '28/02/2026', '780,00', '21', 'Nota Fiscal', 'Distribuidora Norte', '15/02/2026', '27/02/2026'),
('PR 17', '15/03/2026', '1.000,00', '9', 'Promissória', 'Empréstimo Sr. Almeida', '02/03/2026', NULL),
('23793.1120', '08/03/2026', '149,90', '15', 'Boleto', 'Internet e telefone', '03/03/2026', NULL),
('V 03', '06/03/2026', '200,00', '4', 'Vale', 'Adiantamento funcionário', '04/03/2026', '06/03/2026'),
('NF 988', '20/03/2026', '3.175,40', '18', 'Nota Fiscal', 'Embalagens Sul', '05/03/2026', NULL);
SQL

start
/usr/bin/import -window "$(main_window)" "$here/docs/main-window.png"
stop

# Each modal window, opened by its button (x of its centre in the main window).
for shot in "53 Novo.Lan novo" "133 Altera alterar" "213 Excluir.lan excluir" "373 Localizador busca"; do
    read -r x title name <<<"$shot"
    start
    main=$(main_window)
    xdotool mousemove --window "$main" "$x" 345 click 1
    sleep 1
    if [ "$name" = busca ]; then
        # Over the main window, as the user sees it.
        eval "$(xdotool getwindowgeometry --shell "$main")"
        /usr/bin/import -window root "$work/root.png"
        /usr/bin/convert "$work/root.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$here/docs/busca.png"
    else
        /usr/bin/import -window "$(xdotool search --name "$title" | head -1)" "$here/docs/$name.png"
    fi
    stop
done
echo "docs/*.png retaken"
