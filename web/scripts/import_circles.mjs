// Lists the import circles among the page's own modules (src/), so a move
// that ties two folders back together shows up before it is merged.
// Usage: npm run check:imports   (exits 1 when a circle is found; ./test runs it)
import { readdirSync, readFileSync, statSync, existsSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..", "src");
const extensions = [".ts", ".tsx"];

function source_files(folder) {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return source_files(path);
    return extensions.some((ext) => name.endsWith(ext)) ? [path] : [];
  });
}

function resolve_import(from, target) {
  if (!target.startsWith(".")) return null;
  const base = resolve(dirname(from), target);
  const candidates = [base, ...extensions.map((ext) => base + ext),
    ...extensions.map((ext) => join(base, "index" + ext))];
  return candidates.find((path) => existsSync(path) && statSync(path).isFile()) ?? null;
}

// Type-only imports count too: they tie the modules together for a reader
// even though the bundle drops them.
const import_pattern = /(?:^|\n)\s*(?:import|export)\b[^;'"]*?\bfrom\s*["']([^"']+)["']|\bimport\s*\(\s*["']([^"']+)["']\s*\)|(?:^|\n)\s*import\s*["']([^"']+)["']/g;

const files = source_files(root);
const edges = new Map();
for (const file of files) {
  const text = readFileSync(file, "utf8");
  const targets = new Set();
  for (const match of text.matchAll(import_pattern)) {
    const target = resolve_import(file, match[1] ?? match[2] ?? match[3]);
    if (target) targets.add(target);
  }
  edges.set(file, [...targets]);
}

// Tarjan's strongly connected components: every component of more than one
// module (or a module importing itself) is a circle.
let index = 0;
const stack = [];
const on_stack = new Set();
const order = new Map();
const low = new Map();
const circles = [];
function visit(file) {
  order.set(file, index);
  low.set(file, index);
  index += 1;
  stack.push(file);
  on_stack.add(file);
  for (const target of edges.get(file) ?? []) {
    if (!order.has(target)) {
      visit(target);
      low.set(file, Math.min(low.get(file), low.get(target)));
    } else if (on_stack.has(target)) {
      low.set(file, Math.min(low.get(file), order.get(target)));
    }
  }
  if (low.get(file) === order.get(file)) {
    const component = [];
    let member;
    do {
      member = stack.pop();
      on_stack.delete(member);
      component.push(member);
    } while (member !== file);
    if (component.length > 1 || (edges.get(file) ?? []).includes(file)) circles.push(component);
  }
}
for (const file of files) if (!order.has(file)) visit(file);

// One way round a circle: from its first module, through modules of the
// circle only, back to that module.
function way_round(circle) {
  const members = new Set(circle);
  const start = circle[0];
  const came_from = new Map();
  const queue = [start];
  while (queue.length > 0) {
    const file = queue.shift();
    for (const target of edges.get(file)) {
      if (target === start) {
        const way = [start];
        for (let at = file; at !== start; at = came_from.get(at)) way.unshift(at);
        return [start, ...way];
      }
      if (members.has(target) && !came_from.has(target)) {
        came_from.set(target, file);
        queue.push(target);
      }
    }
  }
  return circle;
}

for (const circle of circles) {
  circle.sort();
  console.log(`circle of ${circle.length} modules: ${way_round(circle).map((file) => relative(root, file)).join(" → ")}`);
  for (const file of circle) console.log(`  ${relative(root, file)}`);
}
console.log(circles.length === 0
  ? `no import circle among ${files.length} modules`
  : `${circles.length} import circles among ${files.length} modules`);
process.exit(circles.length === 0 ? 0 : 1);
