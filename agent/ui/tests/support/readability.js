// What a page shows a person, read in the page itself: the contrast of every rendered text with
// what lies under it, and text that its box, or the window, cuts off.

// Runs in the page. Every visible text (text nodes, typed values and placeholders) whose colour
// reaches less than `minimum` against the backgrounds under it, composed up the element tree over
// a white window. Disabled controls are left out: they are meant to read as unavailable.
export function lowContrastTexts(minimum) {
  const parse = (value) => {
    const found = /rgba?\(([^)]+)\)/.exec(value);
    if (!found) return [0, 0, 0, 0];
    const parts = found[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
  };
  const over = (top, [r, g, b], alpha) => [0, 1, 2].map((i) => top[i] * alpha + [r, g, b][i] * (1 - alpha));
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  // The colour under `element`: its own background and those of its ancestors, over white, each
  // weighed by the opacity of its element and the element's ancestors.
  const backdrop = (element) => {
    const chain = [];
    for (let node = element; node instanceof Element; node = node.parentElement) chain.unshift(node);
    let colour = [255, 255, 255];
    let opacity = 1;
    for (const node of chain) {
      const style = getComputedStyle(node);
      opacity *= Number(style.opacity);
      const [r, g, b, a] = parse(style.backgroundColor);
      colour = over([r, g, b], colour, a * opacity);
    }
    return { colour, opacity };
  };
  const problems = [];
  const judge = (element, text, colourValue) => {
    const { colour: under, opacity } = backdrop(element);
    const [r, g, b, a] = parse(colourValue);
    const seen = over([r, g, b], under, a * opacity);
    const value = ratio(seen, under);
    if (value < minimum) {
      problems.push(`${text.trim().slice(0, 40)} (${element.tagName.toLowerCase()}.${element.className}): ${value.toFixed(2)}:1`);
    }
  };
  const shown = (element) => element.checkVisibility({ visibilityProperty: true }) && element.getClientRects().length > 0;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    if (!node.data.trim() || !element || !shown(element) || element.closest(':disabled, option, textarea')) continue;
    judge(element, node.data, getComputedStyle(element).color);
  }
  for (const field of document.querySelectorAll('input, textarea')) {
    if (!shown(field) || field.disabled || ['checkbox', 'radio', 'hidden'].includes(field.type)) continue;
    if (field.value) judge(field, field.value, getComputedStyle(field).color);
    else if (field.placeholder) judge(field, field.placeholder, getComputedStyle(field, '::placeholder').color);
  }
  return problems;
}

// Runs in the page. Texts that do not fit: a box that clips or ellipsises its text, a text past
// the window's sides, and, in a window that does not scroll (`fixedHeight`), below its bottom,
// where the boxes that `frames` names must stay whole too.
export function cutTexts({ fixedHeight = false, frames = null } = {}) {
  const problems = [];
  const say = (element, why) => problems.push(`${(element.textContent ?? '').trim().slice(0, 40)} (${element.tagName.toLowerCase()}.${element.className}): ${why}`);
  const width = document.documentElement.clientWidth;
  const height = document.documentElement.clientHeight;
  for (const element of document.body.querySelectorAll('*')) {
    const own = [...element.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.data.trim());
    if (!own || !element.checkVisibility({ visibilityProperty: true }) || element.closest('[role="listbox"], .log, .card-text')) continue;
    const style = getComputedStyle(element);
    const clips = style.overflowX !== 'visible' || style.textOverflow === 'ellipsis';
    if (clips && element.scrollWidth > element.clientWidth + 1) say(element, `${element.scrollWidth} px of text in ${element.clientWidth} px`);
    if (clips && style.overflowY !== 'visible' && element.scrollHeight > element.clientHeight + 1) {
      say(element, `${element.scrollHeight} px of text in ${element.clientHeight} px high`);
    }
    const box = element.getBoundingClientRect();
    if (box.left < -0.5 || box.right > width + 0.5) say(element, `from ${box.left} to ${box.right} in a ${width} px window`);
    if (fixedHeight && (box.top < -0.5 || box.bottom > height + 0.5)) say(element, `from ${box.top} to ${box.bottom} in a ${height} px window`);
  }
  for (const frame of frames ? document.querySelectorAll(frames) : []) {
    const box = frame.getBoundingClientRect();
    if (box.left < -0.5 || box.top < -0.5 || box.right > width + 0.5 || box.bottom > height + 0.5) {
      say(frame, `a frame from (${box.left}, ${box.top}) to (${box.right}, ${box.bottom}) in a ${width} × ${height} px window`);
    }
  }
  return problems;
}
