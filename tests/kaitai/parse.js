// Compiles a .ksy with the Kaitai Struct compiler for JavaScript and parses sysex messages
// with it: node parse.js FORMAT.ksy MESSAGE.bin... prints, per message, the value of every
// instance that carries a map field's name (-orig-id), by that name, as one JSON document.
"use strict";
const fs = require("fs");
const path = require("path");
const here = __dirname;
const yaml = require(path.join(here, "node_modules", "js-yaml"));
const Compiler = require(path.join(here, "node_modules", "kaitai-struct-compiler"));
const KaitaiStream = require(path.join(here, "node_modules", "kaitai-struct", "KaitaiStream"));

function camel(id) {
  return id.replace(/_([a-z0-9])/g, (m, c) => c.toUpperCase());
}

function load(code) {
  const module = { exports: {} };
  const req = (name) => (name.endsWith("KaitaiStream") ? KaitaiStream : require(name));
  new Function("module", "exports", "require", "define", code)(module, module.exports, req, undefined);
  return module.exports;
}

// The values of one object's named instances, records as NAME[K].
function values(ksy, typeId, obj, out, suffix) {
  const instances = (ksy.types[typeId] || {}).instances || {};
  for (const [id, instance] of Object.entries(instances)) {
    const value = obj[camel(id)];
    if (instance.repeat === "expr" && instance.type) {
      value.forEach((record, k) => values(ksy, instance.type, record, out, "[" + (k + 1) + "]"));
    } else if (instance["-orig-id"] !== undefined && (typeof value === "number" || typeof value === "string")) {
      out[instance["-orig-id"] + suffix] = value;
    }
  }
}

async function main() {
  const [ksyPath, ...messages] = process.argv.slice(2);
  const ksy = yaml.load(fs.readFileSync(ksyPath, "utf8"));
  const files = await new Compiler().compile("javascript", ksy, null, false);
  const code = Object.values(files)[0];
  const Format = load(code);
  const cases = ksy.seq[0].type.cases;
  const parsed = messages.map((file) => {
    const bytes = fs.readFileSync(file);
    const top = new Format(new KaitaiStream(bytes));
    const typeId = cases[bytes.length];
    const out = {};
    if (typeId !== undefined) values(ksy, typeId, top.message, out, "");
    return { type: typeId === undefined ? null : typeId, fields: out };
  });
  process.stdout.write(JSON.stringify(parsed) + "\n");
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack ? e.stack : e) + "\n");
  process.exit(1);
});
