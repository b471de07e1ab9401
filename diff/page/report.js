'use strict';
// kolbex-diff's page: draws the report's document, which sits in the page as JSON. Every
// text from the document goes in as textContent, never as markup.
(function() {
const doc = JSON.parse(document.getElementById('report-data').textContent);
const main = document.getElementById('report');

function el(tag, className, text) {
    const e = document.createElement(tag);
    if (className)
        e.className = className;
    if (text !== undefined)
        e.textContent = text;
    return e;
}

function hex2(v) {
    return v.toString(16).padStart(2, '0');
}

// As the text report writes them: "40h (064)", and positions as "Offset 000a".
function value(v) {
    return hex2(v) + 'h (' + String(v).padStart(3, '0') + ')';
}

function offsetText(p) {
    return p >= 0 ? p.toString(16).padStart(4, '0') : (p >>> 0).toString(16);
}

// With --map, `field` names the position, as the text report does.
function changeLine(p, before, after, field) {
    return 'Offset ' + offsetText(p) + (field ? ' (' + field + ')' : '') + ': ' + value(before) +
           ' | ' + value(after);
}

function bytesOf(hex) {
    const bytes = new Uint8Array(hex.length / 2);
    const digit = (c) => (c <= 57 ? c - 48 : c - 55);
    for (let i = 0; i < bytes.length; i++) {
        bytes[i] = (digit(hex.charCodeAt(2 * i)) << 4) | digit(hex.charCodeAt(2 * i + 1));
    }
    return bytes;
}

function character(v) {
    return v >= 0x20 && v <= 0x7e ? String.fromCharCode(v) : '_';
}

function notesList(notes) {
    if (!notes.length)
        return;
    const list = el('ul', 'notes');
    for (const note of notes)
        list.appendChild(el('li', null, note));
    main.appendChild(list);
}

// ---- Reading a byte several ways, for the inspector.

function fourteen(high, low) {
    if (high === undefined || low === undefined || high > 0x7f || low > 0x7f)
        return '-';
    const v = (high << 7) | low;
    return v + ' (' + v.toString(16).padStart(4, '0') + 'h)';
}

function readings(bytes, i) {
    const v = bytes[i];
    const before = i > 0 ? bytes[i - 1] : undefined;
    const after = i + 1 < bytes.length ? bytes[i + 1] : undefined;
    const signed = v - 0x40;
    return [
        ['unsigned', v + ' (' + hex2(v) + 'h)'],
        ['signed around 40h', v > 0x7f ? '-' : (signed > 0 ? '+' : '') + signed],
        ['7 bits', v.toString(2).padStart(v > 0x7f ? 8 : 7, '0')],
        ['nibbles', (v >> 4).toString(16) + 'h ' + (v & 15).toString(16) + 'h'],
        ['14-bit, byte before high', fourteen(before, v)],
        ['14-bit, byte before low', fourteen(v, before)],
        ['14-bit, byte after low', fourteen(v, after)],
        ['14-bit, byte after high', fourteen(after, v)],
    ];
}

// ---- Pairs: both dumps side by side, the inspector, the differences.

const PART = 4096;  // bytes of a dump built at once; a long dump's other parts wait
const ROW = 16;     // pixels, as the style sheet sets a row's height

// The rows of bytes [start, end) of a dump; cells[i] and chars[i] are its byte i.
function rows(bytes, other, start, end, cells, chars, tips) {
    const part = document.createDocumentFragment();
    for (let r = start; r < end; r += 16) {
        const row = el('div', 'row');
        row.appendChild(document.createTextNode(r.toString(16).padStart(8, '0') + '    '));
        const line = el('span', 'chars');
        for (let i = r; i < r + 16; i++) {
            if (i >= bytes.length) {
                row.appendChild(document.createTextNode('   '));
                line.appendChild(document.createTextNode(' '));
                continue;
            }
            const cell =
                el('span', 'cell hex', bytes[i].toString(16).toUpperCase().padStart(2, '0'));
            const shown = el('span', 'cell char', character(bytes[i]));
            cell.index = shown.index = i;
            if (bytes[i] !== other[i]) {
                cell.classList.add('changed');
                shown.classList.add('changed');
                const [change, tip] = tips.get(i);
                cell.dataset.position = change.position;
                cell.dataset.old = change.old;
                cell.dataset.new = change.new;
                cell.title = shown.title = tip;
            }
            cells[i] = cell;
            chars[i] = shown;
            row.appendChild(cell);
            row.appendChild(document.createTextNode(' '));
            line.appendChild(shown);
        }
        row.appendChild(document.createTextNode('    '));
        row.appendChild(line);
        part.appendChild(row);
    }
    return part;
}

function pairSection(pair, offset) {
    const sides = [bytesOf(pair.hex[0]), bytesOf(pair.hex[1])];
    const names = [0, 1].map((s) => pair.files[s] + ' #' + pair.messages[s]);
    const section = el('section', 'pair');
    section.appendChild(
        el('h2', null, names[0] + ' and ' + names[1] + ', ' + pair.length + ' bytes:'));
    const explained = new Map();
    for (const e of pair.explanations) {
        const at = e.position + offset;
        if (!explained.has(at))
            explained.set(at, []);
        explained.get(at).push(e.text);
    }
    const changedAt = pair.changes.map((c) => c.position + offset);
    const tips = new Map(pair.changes.map((c) => {
        const at = c.position + offset;
        const tip = [changeLine(c.position, c.old, c.new, c.field)].concat(explained.get(at) || []);
        return [at, [c, tip.join('\n')]];
    }));

    const body = el('div', 'pair-body');
    const both = el('div', 'dumps');
    body.appendChild(both);
    const cells = [[], []];
    const chars = [[], []];
    const parts = [[], []];
    for (const s of [0, 1]) {
        const block = el('div', 'dump');
        block.dataset.side = s;
        block.appendChild(el('div', 'dump-name', names[s]));
        for (let start = 0; start < sides[s].length; start += PART) {
            const part = el('div', 'part');
            part.style.height =
                Math.ceil(Math.min(PART, sides[s].length - start) / 16) * ROW + 'px';
            part.number = parts[s].length;
            parts[s].push(part);
            block.appendChild(part);
        }
        both.appendChild(block);
    }
    // Both dumps' part k, once it comes near the view or a key moves into it.
    function build(k) {
        if (parts[0][k].built)
            return;
        for (const s of [0, 1]) {
            const end = Math.min(sides[s].length, (k + 1) * PART);
            parts[s][k].appendChild(
                rows(sides[s], sides[1 - s], k * PART, end, cells[s], chars[s], tips));
            parts[s][k].built = true;
            parts[s][k].style.height = '';
        }
    }
    function cellOf(s, i) {
        build(Math.floor(i / PART));
        return cells[s][i];
    }
    if ('IntersectionObserver' in window) {
        const observer = new IntersectionObserver((seen) => {
            for (const entry of seen) {
                if (entry.isIntersecting)
                    build(entry.target.number);
            }
        }, {rootMargin: '2000px 0px'});
        for (const part of parts[0])
            observer.observe(part);
    } else {
        parts[0].forEach((part) => build(part.number));
    }

    const inspector = el('div', 'inspector');
    const where = el('h3', 'where');
    const line = el('p', 'values');
    const why = el('p', 'explanation');
    const table = el('table');
    const text = el('div');
    text.append(where, line, why);
    inspector.append(text, table);
    body.appendChild(inspector);
    section.appendChild(body);

    let selected = -1;
    function show(i) {
        const p = i - offset;
        const [a, b] = [sides[0][i], sides[1][i]];
        where.textContent = 'Offset ' + offsetText(p) + ', byte ' + i + ' of the message';
        line.textContent = a === b ? 'Offset ' + offsetText(p) + ': ' + value(a) + ', unchanged' :
                                     changeLine(p, a, b);
        why.textContent =
            (explained.get(i) || [a === b ? '' : 'No rule explains this byte.']).join('\n');
        table.replaceChildren();
        const head = el('tr');
        head.append(el('th'), el('th', null, 'old'), el('th', null, 'new'));
        table.appendChild(head);
        const olds = readings(sides[0], i);
        const news = readings(sides[1], i);
        olds.forEach(([label, old], k) => {
            const row = el('tr');
            row.append(el('th', null, label), el('td', null, old), el('td', null, news[k][1]));
            table.appendChild(row);
        });
    }
    function select(i) {
        if (selected >= 0) {
            for (const s of [0, 1]) {
                cells[s][selected].classList.remove('selected');
                chars[s][selected].classList.remove('selected');
            }
        }
        selected = i;
        for (const s of [0, 1]) {
            cellOf(s, i).classList.add('selected');
            chars[s][i].classList.add('selected');
        }
        show(i);
    }

    // One tab stop per dump; the arrow keys move within it.
    const stops = [0, 1].map(() => (changedAt.length ? changedAt[0] : 0));
    build(0);
    for (const s of [0, 1])
        cellOf(s, stops[s]).tabIndex = 0;
    function focusCell(s, i) {
        cells[s][stops[s]].removeAttribute('tabindex');
        stops[s] = i;
        cellOf(s, i).tabIndex = 0;
        cells[s][i].focus();
    }
    function sideOf(cell) {
        return Number(cell.closest('.dump').dataset.side);
    }
    body.addEventListener('focusin', (event) => {
        if (event.target.classList.contains('hex'))
            select(event.target.index);
    });
    body.addEventListener('mouseover', (event) => {
        if (event.target.classList.contains('cell'))
            show(event.target.index);
    });
    body.addEventListener('mouseleave', () => {
        if (selected >= 0)
            show(selected);
    });
    body.addEventListener('click', (event) => {
        const cell = event.target;
        if (cell.classList.contains('cell'))
            focusCell(sideOf(cell), cell.index);
    });
    body.addEventListener('keydown', (event) => {
        const cell = event.target;
        if (!cell.classList.contains('hex'))
            return;
        const i = cell.index;
        const last = sides[0].length - 1;
        const next = changedAt.find((c) => c > i);
        const previous = changedAt.filter((c) => c < i).pop();
        const moves = {
            ArrowLeft: i - 1,
            ArrowRight: i + 1,
            ArrowUp: i - 16,
            ArrowDown: i + 16,
            Home: i - (i % 16),
            End: Math.min(last, i - (i % 16) + 15),
            n: next,
            p: previous,
        };
        const to = moves[event.key];
        if (to === undefined || to < 0 || to > last)
            return;
        event.preventDefault();
        focusCell(sideOf(cell), to);
    });
    if (sides[0].length)
        select(stops[0]);

    const lines = pair.changes.map((c) => changeLine(c.position, c.old, c.new, c.field));
    lines.push(
        pair.changes.length ? pair.changes.length + ' bytes are different.' :
                              'The messages are equal.');
    for (const e of pair.explanations)
        lines.push(e.text);
    section.appendChild(el('pre', 'differences', lines.join('\n')));
    return section;
}

// ---- Series: the grid of dumps by position, and a plot of each value that changes.

const HEADER = 18;  // the column labels above the grid, in pixels
const LABELS = 44;  // the dump numbers left of it

function gridSection(group, offset) {
    const dumps = group.dumps.map((d) => bytesOf(d.hex));
    const rows = dumps.length;
    const cols = group.length;
    const claimAt = new Map();
    for (const claim of group.claims) {
        for (const p of claim.positions)
            claimAt.set(p + offset, (claim.field ? claim.field + ': ' : '') + claim.text);
    }

    const section = el('section', 'series');
    section.appendChild(el('h2', null, rows + ' dumps of ' + cols + ' bytes'));
    const summary = group.summary;
    const kinds = Object.keys(summary.explained)
                      .filter((k) => summary.explained[k])
                      .map((k) => k + ' ' + summary.explained[k]);
    section.appendChild(
        el('p', 'summary',
           summary.changing + ' positions change' +
               (kinds.length ? '; explained: ' + kinds.join(', ') : '') + '; ' +
               group.unexplained.length + ' unexplained'));

    const tools = el('div', 'grid-tools');
    const zoomOut = el('button', null, '-');
    const zoomIn = el('button', null, '+');
    zoomOut.title = 'Zoom out (-)';
    zoomIn.title = 'Zoom in (+)';
    const zoomLabel = el('span');
    tools.append(zoomOut, zoomIn, zoomLabel);
    section.appendChild(tools);

    const scroller = el('div', 'grid-scroll');
    scroller.tabIndex = 0;
    scroller.setAttribute('role', 'img');
    scroller.setAttribute(
        'aria-label',
        'Grid of ' + rows + ' dumps by ' + cols + ' positions; arrow keys move, + and - zoom');
    const space = el('div', 'grid-space');
    const canvas = el('canvas');
    space.appendChild(canvas);
    scroller.appendChild(space);
    section.appendChild(scroller);
    const reading = el('p', 'grid-reading');
    section.appendChild(reading);

    const width = Math.max(400, (main.clientWidth || 1000) - 4);
    let cw = Math.max(3, Math.min(16, Math.floor((width - LABELS) / cols)));
    let cursor = {r: 0, c: 0};
    const shades = [];
    for (let v = 0; v < 256; v++) {
        const g = Math.round(250 - (v & 127) * 0.5);
        shades.push('rgb(' + g + ',' + g + ',' + g + ')');
    }
    const ctx = canvas.getContext('2d');

    function cellHeight() {
        return Math.max(cw, 6);
    }
    function layout() {
        const ch = cellHeight();
        space.style.width = LABELS + cols * cw + 'px';
        space.style.height = HEADER + rows * ch + 'px';
        canvas.width = Math.min(scroller.clientWidth || width, LABELS + cols * cw);
        canvas.height = Math.min(HEADER + rows * ch, Math.round(window.innerHeight * 0.7));
        zoomLabel.textContent = 'cell ' + cw + ' px';
        draw();
    }
    function draw() {
        const ch = cellHeight();
        const sx = scroller.scrollLeft;
        const sy = scroller.scrollTop;
        ctx.fillStyle = '#fff';
        ctx.fillRect(0, 0, canvas.width, canvas.height);
        const c0 = Math.floor(sx / cw);
        const c1 = Math.min(cols, Math.ceil((sx + canvas.width - LABELS) / cw));
        const r0 = Math.floor(sy / ch);
        const r1 = Math.min(rows, Math.ceil((sy + canvas.height - HEADER) / ch));
        const edge = cw >= 8;
        for (let r = r0; r < r1; r++) {
            const y = HEADER + r * ch - sy;
            const bytes = dumps[r];
            const before = r > 0 ? dumps[r - 1] : bytes;
            for (let c = c0; c < c1; c++) {
                const x = LABELS + c * cw - sx;
                const changed = bytes[c] !== before[c];
                ctx.fillStyle = changed ? '#d84315' : shades[bytes[c]];
                ctx.fillRect(x, y, cw - (cw > 3 ? 1 : 0), ch - 1);
                if (changed && edge) {
                    ctx.strokeStyle = '#000';
                    ctx.lineWidth = 1;
                    ctx.strokeRect(x + 1.5, y + 1.5, cw - 4, ch - 4);
                }
            }
        }
        ctx.strokeStyle = '#1565c0';
        ctx.lineWidth = 2;
        ctx.strokeRect(LABELS + cursor.c * cw - sx, HEADER + cursor.r * ch - sy, cw, ch);
        // Labels over the cells, so that they stay in view while the grid scrolls.
        ctx.fillStyle = '#fff';
        ctx.fillRect(0, 0, canvas.width, HEADER);
        ctx.fillRect(0, 0, LABELS, canvas.height);
        ctx.fillStyle = '#202124';
        ctx.font = '11px monospace';
        ctx.textBaseline = 'middle';
        const step = Math.max(1, Math.ceil(48 / cw / 8) * 8);
        // Labelled where the position, from the data offset, is a multiple of the step.
        const first = c0 + ((((offset - c0) % step) + step) % step);
        for (let c = first; c < c1; c += step) {
            const x = LABELS + c * cw - sx;
            if (x >= LABELS)
                ctx.fillText(offsetText(c - offset), x, HEADER / 2);
        }
        const rowStep = Math.max(1, Math.ceil(14 / ch));
        for (let r = r0 - (r0 % rowStep); r < r1; r += rowStep) {
            const y = HEADER + r * ch - sy + ch / 2;
            if (y >= HEADER)
                ctx.fillText('#' + (r + 1), 2, y);
        }
    }
    function describe(r, c) {
        const d = group.dumps[r];
        const v = dumps[r][c];
        let text = 'Dump ' + (r + 1) + ' (' + d.file + ' #' + d.message + '), offset ' +
            offsetText(c - offset) + ': ' + value(v);
        if (r > 0 && dumps[r - 1][c] !== v)
            text += ', changed from ' + value(dumps[r - 1][c]);
        const rule = claimAt.get(c);
        return rule ? text + '\n' + rule : text;
    }
    function cellAt(event) {
        const box = canvas.getBoundingClientRect();
        const c = Math.floor((event.clientX - box.left + scroller.scrollLeft - LABELS) / cw);
        const r =
            Math.floor((event.clientY - box.top + scroller.scrollTop - HEADER) / cellHeight());
        return r >= 0 && r < rows && c >= 0 && c < cols ? {r, c} : null;
    }
    function zoom(factor) {
        const centre = (scroller.scrollLeft + scroller.clientWidth / 2) / cw;
        cw = Math.max(
            1, Math.min(32, factor > 1 ? Math.ceil(cw * factor) : Math.floor(cw * factor)));
        layout();
        scroller.scrollLeft = centre * cw - scroller.clientWidth / 2;
    }
    function moveCursor(r, c) {
        cursor = {r: Math.max(0, Math.min(rows - 1, r)), c: Math.max(0, Math.min(cols - 1, c))};
        const ch = cellHeight();
        const x = LABELS + cursor.c * cw;
        const y = HEADER + cursor.r * ch;
        if (x - LABELS < scroller.scrollLeft)
            scroller.scrollLeft = x - LABELS;
        if (x + cw > scroller.scrollLeft + canvas.width) {
            scroller.scrollLeft = x + cw - canvas.width;
        }
        if (y - HEADER < scroller.scrollTop)
            scroller.scrollTop = y - HEADER;
        if (y + ch > scroller.scrollTop + canvas.height) {
            scroller.scrollTop = y + ch - canvas.height;
        }
        reading.textContent = describe(cursor.r, cursor.c);
        draw();
    }

    scroller.addEventListener('scroll', draw);
    canvas.addEventListener('mousemove', (event) => {
        const at = cellAt(event);
        reading.textContent = at ? describe(at.r, at.c) : describe(cursor.r, cursor.c);
    });
    canvas.addEventListener('click', (event) => {
        const at = cellAt(event);
        if (at)
            moveCursor(at.r, at.c);
        scroller.focus();
    });
    scroller.addEventListener('wheel', (event) => {
        if (!event.ctrlKey)
            return;
        event.preventDefault();
        zoom(event.deltaY < 0 ? 1.5 : 1 / 1.5);
    }, {passive: false});
    scroller.addEventListener('keydown', (event) => {
        const moves = {ArrowLeft: [0, -1], ArrowRight: [0, 1], ArrowUp: [-1, 0], ArrowDown: [1, 0]};
        if (event.key === '+' || event.key === '=') {
            zoom(1.5);
        } else if (event.key === '-') {
            zoom(1 / 1.5);
        } else if (moves[event.key]) {
            moveCursor(cursor.r + moves[event.key][0], cursor.c + moves[event.key][1]);
        } else {
            return;
        }
        event.preventDefault();
    });
    zoomIn.addEventListener('click', () => zoom(1.5));
    zoomOut.addEventListener('click', () => zoom(1 / 1.5));
    window.addEventListener('resize', layout);
    section.layout = layout;
    section.plots = () => plotsOf(group, offset);
    reading.textContent = describe(0, 0);
    return section;
}

function drawPlot(canvas, values) {
    const ctx = canvas.getContext('2d');
    const [w, h] = [canvas.width, canvas.height];
    const [left, right, top, bottom] = [40, 8, 8, 18];
    // A loop, not Math.min(...values): a long series is more arguments than a call takes.
    let [low, high] = [Infinity, -Infinity];
    for (const v of values) {
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
    const span = high > low ? high - low : 1;
    const x = (k) => left +
        (values.length > 1 ? (k * (w - left - right)) / (values.length - 1) :
                             (w - left - right) / 2);
    const y = (v) => top + ((high - v) * (h - top - bottom)) / span;
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, w, h);
    ctx.strokeStyle = '#9aa0a6';
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(left - 0.5, top);
    ctx.lineTo(left - 0.5, h - bottom + 0.5);
    ctx.lineTo(w - right, h - bottom + 0.5);
    ctx.stroke();
    ctx.fillStyle = '#202124';
    ctx.font = '10px monospace';
    ctx.textBaseline = 'middle';
    ctx.textAlign = 'right';
    ctx.fillText(String(high), left - 4, top);
    ctx.fillText(String(low), left - 4, h - bottom);
    ctx.textAlign = 'left';
    ctx.textBaseline = 'top';
    ctx.fillText('#1', left, h - bottom + 4);
    ctx.textAlign = 'right';
    ctx.fillText('#' + values.length, w - right, h - bottom + 4);
    ctx.strokeStyle = '#1565c0';
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    values.forEach((v, k) => (k ? ctx.lineTo(x(k), y(v)) : ctx.moveTo(x(k), y(v))));
    ctx.stroke();
    if (values.length <= 64) {
        ctx.fillStyle = '#1565c0';
        values.forEach((v, k) => ctx.fillRect(x(k) - 2, y(v) - 2, 4, 4));
    }
}

// A plot for each value a rule joins, and for each changing position no rule explains;
// each is drawn once it scrolls into view.
function plotsOf(group, offset) {
    const box = el('div', 'plots');
    const byPosition = new Map(group.rows.map((row) => [row.position, row.values]));
    const items = [];
    for (const claim of group.claims) {
        if (claim.values) {
            items.push([claim.text, claim.values, claim.rule]);
            continue;
        }
        // A rule that makes no value of its own (a checksum): its bytes as they are, where
        // they change (a record's byte may not).
        for (const p of claim.positions.filter((p) => byPosition.has(p))) {
            const title =
                claim.positions.length > 1 ? claim.text + ' (' + offsetText(p) + ')' : claim.text;
            items.push([title, byPosition.get(p), claim.rule]);
        }
    }
    for (const p of group.unexplained) {
        items.push(['Offset ' + offsetText(p) + ': no rule explains it', byPosition.get(p), '']);
    }
    // A canvas for a plot is made only once the plot scrolls into view: a bank can have
    // thousands of them.
    function drawInto(plot) {
        const canvas = el('canvas');
        canvas.width = 340;
        canvas.height = 140;
        canvas.setAttribute('role', 'img');
        canvas.setAttribute('aria-label', plot.heading + ': ' + plot.values.join(', '));
        plot.replaceChild(canvas, plot.lastChild);
        drawPlot(canvas, plot.values);
    }
    const observer = 'IntersectionObserver' in window ? new IntersectionObserver((seen) => {
        for (const entry of seen) {
            if (!entry.isIntersecting)
                continue;
            observer.unobserve(entry.target);
            drawInto(entry.target);
        }
    }) :
                                                        null;
    for (const [title, values, rule] of items) {
        const plot = el('figure', 'plot');
        plot.appendChild(el('h3', null, title));
        if (rule === 'text' || !values || values.some((v) => typeof v !== 'number')) {
            plot.appendChild(el(
                'pre', 'texts', (values || []).map((v, k) => '#' + (k + 1) + ' ' + v).join('\n')));
        } else {
            plot.heading = title;
            plot.values = values;
            plot.appendChild(el('div', 'plot-area'));
            if (observer) {
                observer.observe(plot);
            } else {
                drawInto(plot);
            }
        }
        box.appendChild(plot);
    }
    return box;
}

// ---- The page.

document.title = 'kolbex-diff: ' + doc.files.join(', ');
const files = doc.files.length > 4 ?
    doc.files[0] + ' ... ' + doc.files[doc.files.length - 1] + ' (' + doc.files.length + ' files)' :
    doc.files.join(', ');
document.getElementById('files').textContent =
    files + (doc.offset ? ' (positions from data offset ' + doc.offset + ')' : '');
notesList(doc.notes);
if (Array.isArray(doc.groups)) {
    const key = document.querySelector('.key');
    key.replaceChildren(
        el('span', 'swatch'),
        ' changed from the dump before (dark, outlined when zoomed in); the ' +
            'lighter a cell, the smaller its value');
    const sections = doc.groups.map((group) => gridSection(group, doc.offset));
    for (const section of sections) {
        main.appendChild(section);
        section.layout();
    }
    performance.mark('kolbex-grid-drawn');
    for (const section of sections)
        section.appendChild(section.plots());
} else {
    if (!doc.pairs.length)
        main.appendChild(el('p', null, 'No messages to compare.'));
    for (const pair of doc.pairs)
        main.appendChild(pairSection(pair, doc.offset));
}
document.documentElement.dataset.ready = '1';
})();
