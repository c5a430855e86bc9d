// The student diagrams as a browser draws them: each SVG rendered in headless Chromium, where a
// script in the page measures every text box and every arrow; a PNG of each rendering goes to
// tests/diagrams/ in the build directory, named in the test's output.
#include "support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Checks run in the page. Each problem is a line "problem: ..."; the last line counts what was checked.
constexpr const char *page_script = R"JS(
(async () => {
  const svg = document.querySelector('svg');
  const W = svg.width.baseVal.value, H = svg.height.baseVal.value, vb = svg.viewBox.baseVal;
  const problems = [];
  if (!vb || vb.x !== 0 || vb.y !== 0 || vb.width !== W || vb.height !== H)
    problems.push('the viewBox is not 0 0 width height, so user units are not pixels');
  const at = svg.getBoundingClientRect();
  const box = el => { const r = el.getBoundingClientRect();
    return {x: r.left - at.left, y: r.top - at.top, r: r.right - at.left, b: r.bottom - at.top}; };
  const name = el => JSON.stringify(el.textContent.trim());
  const drawn = el => !el.closest('defs, marker, title, desc');
  const texts = [...svg.querySelectorAll('text')].filter(drawn);
  const boxes = texts.map(box);
  const overlap = (p, q) => Math.min(p.r, q.r) - Math.max(p.x, q.x) > 0.5 && Math.min(p.b, q.b) - Math.max(p.y, q.y) > 0.5;
  texts.forEach((t, i) => {
    const b = boxes[i];
    if (b.x < 0 || b.y < 0 || b.r > W || b.b > H)
      problems.push(`${name(t)} leaves the canvas: ${b.x.toFixed(1)},${b.y.toFixed(1)} to ${b.r.toFixed(1)},${b.b.toFixed(1)} on ${W}x${H}`);
    for (let j = i + 1; j < texts.length; j++)
      if (overlap(b, boxes[j]))
        problems.push(`${name(t)} overlaps ${name(texts[j])}`);
    // A text that starts inside a box stays inside the smallest box it starts in.
    const x = t.x.baseVal.numberOfItems ? t.x.baseVal.getItem(0).value : 0, y = t.y.baseVal.numberOfItems ? t.y.baseVal.getItem(0).value : 0;
    const holders = [...svg.querySelectorAll('rect')].filter(drawn).map(r => ({r, b: box(r)}))
      .filter(h => h.b.x <= x && x <= h.b.r && h.b.y <= y && y <= h.b.b)
      .sort((p, q) => (p.b.r - p.b.x) * (p.b.b - p.b.y) - (q.b.r - q.b.x) * (q.b.b - q.b.y));
    if (holders.length) {
      const h = holders[0].b;
      if (b.x < h.x || b.r > h.r || b.y < h.y || b.b > h.b)
        problems.push(`${name(t)} overflows its box: ${b.x.toFixed(1)},${b.y.toFixed(1)} to ${b.r.toFixed(1)},${b.b.toFixed(1)} in ${h.x},${h.y} to ${h.r},${h.b}`);
    }
  });
  // Lines and arrows: sampled every pixel; none crosses a text, and no two arrows cross.
  const strokes = [...svg.querySelectorAll('path, line, polyline')].filter(drawn)
    .filter(p => getComputedStyle(p).stroke !== 'none');
  const points = strokes.map(p => { const n = Math.max(2, Math.ceil(p.getTotalLength()));
    const m = p.getScreenCTM(), pts = [];
    for (let k = 0; k <= n; k++) { const q = p.getPointAtLength(p.getTotalLength() * k / n).matrixTransform(m);
      pts.push({x: q.x - at.left, y: q.y - at.top}); }
    return pts; });
  strokes.forEach((p, i) => {
    texts.forEach((t, j) => { const b = boxes[j];
      if (points[i].some(q => q.x > b.x + 1 && q.x < b.r - 1 && q.y > b.y + 1 && q.y < b.b - 1))
        problems.push(`a line crosses ${name(t)}`); });
  });
  const arrows = strokes.map((p, i) => i).filter(i => ['markerStart', 'markerMid', 'markerEnd']
    .some(k => getComputedStyle(strokes[i])[k] !== 'none'));
  const near = (q, pts) => Math.hypot(q.x - pts[0].x, q.y - pts[0].y) < 6 || Math.hypot(q.x - pts.at(-1).x, q.y - pts.at(-1).y) < 6;
  const cross = (a, b, c, d) => { const s = (p, q, r) => Math.sign((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x));
    return s(a, b, c) * s(a, b, d) < 0 && s(c, d, a) * s(c, d, b) < 0; };
  for (const i of arrows) for (const j of arrows) {
    if (j <= i) continue;
    const P = points[i], Q = points[j];
    let crossed = false;
    for (let k = 1; k < P.length && !crossed; k++) {
      if (near(P[k], P) || near(P[k], Q)) continue;
      for (let l = 1; l < Q.length && !crossed; l++)
        crossed = !near(Q[l], Q) && !near(Q[l], P) && cross(P[k - 1], P[k], Q[l - 1], Q[l]);
    }
    if (crossed) problems.push(`two arrows cross: ${strokes[i].getAttribute('d')} and ${strokes[j].getAttribute('d')}`);
  }
  // Renders the picture, as it is or with one element's markers taken off, on a white canvas.
  const source = new XMLSerializer().serializeToString(svg);
  const render = async (without) => {
    const copy = new DOMParser().parseFromString(source, 'image/svg+xml').documentElement;
    if (without !== undefined) {
      const el = copy.querySelectorAll('path, line, polyline')[without];
      for (const k of ['marker-start', 'marker-mid', 'marker-end']) el.setAttribute(k, 'none');
    }
    const img = new Image();
    img.src = 'data:image/svg+xml;base64,' + btoa(unescape(encodeURIComponent(new XMLSerializer().serializeToString(copy))));
    await img.decode();
    const c = document.createElement('canvas'); c.width = W; c.height = H;
    const g = c.getContext('2d'); g.fillStyle = 'white'; g.fillRect(0, 0, W, H); g.drawImage(img, 0, 0);
    return c;
  };
  const whole = await render();
  const all = [...svg.querySelectorAll('path, line, polyline')];
  let markers = 0;
  for (const i of arrows) {
    const p = strokes[i], style = getComputedStyle(p);
    for (const [k, end] of [['markerStart', 0], ['markerEnd', 1]]) {
      if (style[k] === 'none') continue;
      markers++;
      const id = style[k].replace(/^url\("?#?/, '').replace(/"?\)$/, '').replace(/^.*#/, '');
      const marker = document.getElementById(id);
      if (!marker || marker.tagName !== 'marker') { problems.push(`marker ${id} is not defined`); continue; }
      const q = end ? points[i].at(-1) : points[i][0];
      const bare = await render(all.indexOf(p));
      const x0 = Math.max(0, Math.round(q.x) - 8), y0 = Math.max(0, Math.round(q.y) - 8);
      const a = whole.getContext('2d').getImageData(x0, y0, 16, 16).data, b = bare.getContext('2d').getImageData(x0, y0, 16, 16).data;
      let differ = 0;
      for (let n = 0; n < a.length; n += 4)
        differ += Math.abs(a[n] - b[n]) + Math.abs(a[n + 1] - b[n + 1]) + Math.abs(a[n + 2] - b[n + 2]) > 96;
      if (differ < 6) problems.push(`marker ${id} at the ${end ? 'end' : 'start'} of ${p.getAttribute('d') || p.tagName} is not drawn (${differ} pixels)`);
    }
  }
  document.getElementById('png').textContent = whole.toDataURL('image/png');
  document.getElementById('report').textContent = problems.map(p => 'problem: ' + p)
    .concat([`checked: ${texts.length} texts, ${strokes.length} lines, ${markers} markers`]).join('\n');
})().catch(e => { document.getElementById('report').textContent = 'problem: the page failed: ' + e; });
)JS";

// Gives the text after the first `open` up to the first `close` that follows it, or an empty
// string when either is absent. An empty result can thus mean an empty element or a missing one,
// so the callers test what they got. With "a<b>c</b>", "<b>" and "</b>", from is 1, then 4, to is
// 5, and the result is "c".
std::string between(const std::string &text, const std::string &open, const std::string &close)
{
    size_t from = text.find(open);
    if (from == std::string::npos)
        return {};
    // The search for `close` starts past `open`, so an earlier `close` does not count: the page
    // has two pre elements, and the picture's must end at its own "</pre>", not at the report's.
    from += open.size();
    size_t to = text.find(close, from);
    // An unclosed element gives nothing rather than the rest of the text, so output cut off
    // halfway is not taken for a whole report or picture.
    return to == std::string::npos ? std::string{} : text.substr(from, to - from);
}

// The page comes back as serialized HTML, where the report's <, > and & are written as entities.
// This turns them back so that the failure messages quote the diagram's own text.
std::string unescaped(std::string s)
{
    // The ampersand goes last: done first, "&amp;lt;" would become "&lt;" and then "<", though the
    // text said "&lt;". Stepping on by one passes the character just put in, so "&amp;amp;" ends
    // as "&amp;". The first pair names its type because the bare braces after it give nothing to
    // deduce one from.
    for (auto [entity, c] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
        for (size_t at = 0; (at = s.find(entity, at)) != std::string::npos; at += 1)
            s.replace(at, std::string(entity).size(), c);
    return s;
}

// Bare file names, not paths: the test adds the directory when it reads the SVG and builds the
// name of the PNG from the stem. The list is made when the tests are registered, before any of
// them runs.
std::vector<std::string> diagrams()
{
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(source("docs/student")))
        if (e.path().extension() == ".svg")
            names.push_back(e.path().filename().string());
    // A directory is listed in no set order, so sorting keeps the order of the tests the same from
    // one run to the next.
    std::sort(names.begin(), names.end());
    return names;
}

class Rendered : public testing::TestWithParam<std::string> {};

// The page carries its results home in two pre elements: the script fills them, --dump-dom prints
// the finished document on standard output, and `between` cuts them out again.
TEST_P(Rendered, InChromiumEveryTextFitsAndEveryMarkerIsDrawn)
{
    ASSERT_STRNE(KIT_CHROMIUM, "") << "no chromium was found when this tree was configured: install Debian's chromium "
                                      "(or set KIT_CHROMIUM to its path) and configure again";
    TempDir dir("kit-diagram-");
    fs::path page = dir.path() / "page.html";
    // The SVG is pasted into the page because the script finds and measures its elements through
    // the document. Both pre elements stand before the script that fills them. The first starts
    // out as a problem, so a script that does not finish leaves a failure behind. The stream is a
    // temporary, closed at the end of this statement, so the file is complete before Chromium
    // opens it.
    std::ofstream(page) << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:0\">\n"
                        << read_file(source("docs/student/" + GetParam()))
                        << "\n<pre id=\"report\">problem: the checks did not finish</pre><pre id=\"png\"></pre>\n<script>"
                        << page_script << "</script></body></html>\n";
    // The profile sits in the test's own directory, so renderings running side by side do not
    // share one. The script awaits a picture for each marker it checks; the virtual time budget,
    // in milliseconds, gives those waits time to settle before the document is dumped.
    std::vector<std::string> argv = {KIT_CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                     "--user-data-dir=" + (dir.path() / "profile").string(), "--virtual-time-budget=20000",
                                     "--dump-dom", "file://" + page.string()};
    if (geteuid() == 0)
        argv.insert(argv.begin() + 1, "--no-sandbox");  // Chromium's sandbox refuses to run as root
    Launch how;
    how.cwd = dir.str();
    Outcome o = run(argv, how);
    ASSERT_EQ(o.status, 0) << o.err;
    std::string report = unescaped(between(o.out, "<pre id=\"report\">", "</pre>"));
    // The script writes the "checked: " line last, after every check. Its catch handler and the
    // placeholder leave it out, so without this line there is no verdict to read and the test
    // stops here.
    ASSERT_NE(report.find("checked: "), std::string::npos) << report << "\n" << o.err.substr(0, 2000);
    // Each problem is a failure of its own, so one run lists them all. The message drops the first
    // word: "problem: two arrows cross" is shown as "two arrows cross".
    for (const std::string &line : lines_of(report))
        EXPECT_FALSE(line.starts_with("problem")) << GetParam() << ": " << line.substr(line.find(' ') + 1);
    // A diagram in which no text was found has no text to complain about, and would pass without
    // this check. "checked: 10 texts" does not match, since the 0 must follow the space.
    EXPECT_EQ(report.find("checked: 0 texts"), std::string::npos) << report;

    // The opening string takes in the data URL's prefix, so what is left is bare base64. It needs
    // no unescaping: that alphabet has none of the characters HTML writes as entities.
    std::string png = between(o.out, "<pre id=\"png\">data:image/png;base64,", "</pre>");
    ASSERT_GT(png.size(), 100u) << "no rendering came back";
    fs::path folder = fs::path(KIT_BUILD_DIR) / "tests" / "diagrams";
    fs::create_directories(folder);
    // The stem keeps the diagram's name, so "list.svg" gives "list.png", and a later run
    // overwrites the picture of the one before.
    fs::path out = folder / (fs::path(GetParam()).stem().string() + ".png");
    std::ofstream{out};  // the launcher opens standard output on a file that exists
    Launch decode;
    decode.input = png;
    decode.stdout_path = out.string();
    ASSERT_EQ(run({"base64", "-d"}, decode).status, 0);
    std::printf("rendered %s: %s\n%s\n", GetParam().c_str(), out.c_str(), report.c_str());
    // This puts the path into GoogleTest's XML or JSON report too, for readers who do not see the
    // printed output.
    RecordProperty("rendering", out.string());
}

INSTANTIATE_TEST_SUITE_P(Diagrams, Rendered, testing::ValuesIn(diagrams()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             // GoogleTest takes only letters, digits and underscores in a test's
                             // name, hence "two-nodes.svg" becomes "two_nodes". Names must also
                             // differ from each other: "a-b.svg" beside "a_b.svg" would clash.
                             std::string name = fs::path(info.param).stem().string();
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
