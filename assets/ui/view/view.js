// The live view's page: keeps one DOM box per UI element, applies the snapshot and the changes the
// application streams, scales the panel to the window and sends clicks, pointer moves (in panel
// pixels) and typed text back. Every box's place and size come from the application; texts, SVG and
// styles arrive already escaped and written from numbers.
'use strict';
(() => {
  const panel = document.getElementById('ui-panel');
  const sheet = document.getElementById('ui-sheet');
  // The older canvas UI (the camera preview among it), under every box.
  const canvasHost = document.createElement('div');
  canvasHost.id = 'ui-canvas-host';
  panel.insertBefore(canvasHost, panel.firstChild);
  // A new canvas is shown once its pictures are decoded, so a changing picture never flashes empty; a
  // canvas that finishes after a newer one is dropped.
  let canvasMade = 0;
  let canvasShown = 0;
  function setCanvas(html) {
    const next = document.createElement('div');
    next.innerHTML = html;
    const token = ++canvasMade;
    const pictures = Array.from(next.querySelectorAll('img')).map((i) => i.decode().catch(() => {}));
    Promise.all(pictures).then(() => {
      if (token <= canvasShown) return;
      canvasShown = token;
      canvasHost.replaceChildren(...next.childNodes);
    });
  }
  // The immediate labels of the application's last frame, above every box.
  const immediateHost = document.createElement('div');
  immediateHost.id = 'ui-immediate-host';
  panel.appendChild(immediateHost);
  const nodes = new Map(); // id -> {box, paint, text, svg, html, order}
  const state = (window.uiView = { ready: false, snapshots: 0, changes: 0, sent: 0, refused: 0 });
  let width = 0;
  let height = 0;
  let scale = 1;

  function fit() {
    if (width <= 0 || height <= 0) return;
    scale = Math.min(window.innerWidth / width, window.innerHeight / height) || 1;
    panel.style.width = width + 'px';
    panel.style.height = height + 'px';
    panel.style.transform = 'scale(' + scale + ')';
  }
  window.addEventListener('resize', fit);

  function entry(id) {
    let n = nodes.get(id);
    if (!n) {
      const box = document.createElement('div');
      n = { box, paint: null, text: null, svg: '', html: null, order: 0 };
      nodes.set(id, n);
    }
    return n;
  }

  // The first child box of a box: its own paint and text go before its children.
  function firstChildBox(box) {
    for (const c of box.children) if (c.classList.contains('ui-box')) return c;
    return null;
  }

  function apply(rec, touched) {
    const n = entry(rec.id);
    const box = n.box;
    box.className = ['ui-box'].concat(rec.classes).join(' ');
    box.setAttribute('data-type', rec.type);
    if (rec.name) box.setAttribute('data-name', rec.name);
    else box.removeAttribute('data-name');
    box.style.cssText = rec.box;
    if (rec.svg !== n.svg) {
      if (!n.paint) {
        n.paint = document.createElement('div');
        n.paint.className = 'ui-paint-host';
        box.insertBefore(n.paint, box.firstChild);
      }
      n.paint.innerHTML = rec.svg;
      n.svg = rec.svg;
    }
    if (rec.text) {
      if (!n.text) {
        n.text = document.createElement('span');
        n.text.className = 'ui-text';
        box.insertBefore(n.text, firstChildBox(box));
      }
      n.text.style.cssText = rec.textCss || '';
      if (rec.text !== n.html) {
        n.text.innerHTML = rec.text;
        n.html = rec.text;
      }
    } else if (n.text) {
      n.text.remove();
      n.text = null;
      n.html = null;
    }
    const parent = rec.parent === 0 ? panel : nodes.has(rec.parent) ? nodes.get(rec.parent).box : null;
    if (!parent) return;
    if (box.parentNode !== parent || n.order !== rec.order) touched.add(parent);
    n.order = rec.order;
    box.uiOrder = rec.order;
    if (box.parentNode !== parent) parent.appendChild(box);
  }

  // Puts the child boxes of each touched parent in the model's order (later ones draw above).
  function reorder(touched) {
    for (const parent of touched) {
      const boxes = Array.from(parent.children).filter((c) => c.classList.contains('ui-box'));
      const sorted = boxes.slice().sort((a, b) => a.uiOrder - b.uiOrder);
      if (sorted.every((b, i) => b === boxes[i])) continue;
      for (const b of sorted) parent.appendChild(b);
    }
  }

  function remove(id) {
    const n = nodes.get(id);
    if (!n) return;
    n.box.remove();
    nodes.delete(id);
  }

  function onMessage(event) {
    const m = JSON.parse(event.data);
    const touched = new Set();
    if (m.type === 'snapshot') {
      const keep = new Set(m.set.map((r) => r.id));
      for (const id of Array.from(nodes.keys())) if (!keep.has(id)) remove(id);
      sheet.textContent = m.css || '';
    } else {
      for (const id of m.remove || []) remove(id);
    }
    if (m.panel[0] !== width || m.panel[1] !== height) {
      width = m.panel[0];
      height = m.panel[1];
      fit();
    }
    if (typeof m.canvas === 'string') setCanvas(m.canvas);
    if (typeof m.immediate === 'string') immediateHost.innerHTML = m.immediate;
    for (const rec of m.set) apply(rec, touched);
    reorder(touched);
    if (m.type === 'snapshot') {
      state.snapshots++;
      document.fonts.load('16px TolvaneUI', 'a\u4e00').finally(() => {
        state.ready = true;
      });
    } else {
      state.changes++;
    }
  }

  const stream = new EventSource('/ui/events');
  stream.onmessage = onMessage;

  // Input goes out in order, one request at a time; pointer moves are merged into the latest.
  const queue = [];
  let sending = false;
  function send() {
    if (sending || queue.length === 0) return;
    sending = true;
    const events = queue.splice(0, 64);
    fetch('/ui/input', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ events }),
    })
      .then((r) => {
        if (r.ok) state.sent += events.length;
        else state.refused += events.length;
      })
      .catch(() => {
        state.refused += events.length;
      })
      .finally(() => {
        sending = false;
        setTimeout(send, 33);
      });
  }
  function post(event) {
    const last = queue[queue.length - 1];
    if (event.kind === 'move' && last && last.kind === 'move') queue[queue.length - 1] = event;
    else queue.push(event);
    send();
  }
  function panelPoint(e) {
    const r = panel.getBoundingClientRect();
    return { x: (e.clientX - r.left) / scale, y: (e.clientY - r.top) / scale };
  }
  panel.addEventListener('click', (e) => {
    const p = panelPoint(e);
    post({ kind: 'click', x: p.x, y: p.y });
  });
  panel.addEventListener('pointermove', (e) => {
    const p = panelPoint(e);
    post({ kind: 'move', x: p.x, y: p.y });
  });
  document.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    let text = null;
    if (e.key === 'Backspace') text = '\b';
    else if (Array.from(e.key).length === 1) text = e.key;
    if (text === null) return;
    e.preventDefault();
    post({ kind: 'text', text });
  });
})();
