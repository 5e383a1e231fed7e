// The npm packages the tests use live in the page's own web/node_modules (installed by the
// build from web/package-lock.json); this finds them from the tests' folder.
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const webDir = resolve(process.env.ORVEX_WEB_SOURCE ?? join(here, "..", "..", "web"));
const require = createRequire(join(webDir, "package.json"));

export const requireWeb = (name) => require(name);

// seisplotjs in node: its bundle defines custom elements at load, which node lacks, so minimal
// stand-ins are put in place first (the clients and parsers used here draw nothing), and its
// StationXML parser gets xmldom's DOMParser; its FDSN clients get node's fetch.
export async function loadSeisplotjs() {
  const xmldom = require("@xmldom/xmldom");
  globalThis.DOMParser ??= xmldom.DOMParser;
  globalThis.Element ??= xmldom.Element;
  globalThis.Document ??= xmldom.Document;
  globalThis.HTMLElement ??= class {};
  globalThis.HTMLDivElement ??= class {};
  globalThis.customElements ??= { define() {}, get() { return undefined; } };
  const entry = join(webDir, "node_modules", "seisplotjs", "dist", "index_node.mjs");
  const sp = await import(pathToFileURL(entry).href);
  // Its clients look for the browser's window.fetch unless given one, and name themselves as
  // the referrer, which node's fetch refuses as not being a URL.
  sp.util.setDefaultFetch((url, init = {}) => {
    const { referrer, ...rest } = init;
    return globalThis.fetch(url, rest);
  });
  return sp;
}

export const resolveWeb = (name) => require.resolve(name);
