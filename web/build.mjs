// Bundles the page into one folder the station's HTTP server can serve as it is:
// node build.mjs OUTDIR
import { build } from "esbuild";
import { copyFileSync, mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const outdir = resolve(process.argv[2] ?? join(here, "dist"));
mkdirSync(outdir, { recursive: true });

await build({
  entryPoints: [join(here, "src", "main.js")],
  bundle: true,
  format: "esm",
  platform: "browser",
  target: ["es2020"],
  minify: true,
  sourcemap: false,
  legalComments: "linked",
  outfile: join(outdir, "app.js"),
  logLevel: "warning",
});
for (const file of ["index.html", "style.css", "favicon.svg"]) {
  copyFileSync(join(here, "src", file), join(outdir, file));
}
