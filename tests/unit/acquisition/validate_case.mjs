// Validates JSON-LD graphs against the CASE/UCO ontology's SHACL shapes.
//
//   node validate_case.mjs <node_modules folder> <ontology folder> <graph.jsonld>...
//
// Prints one line per graph: "<file>: conforms" or "<file>: N results",
// followed by each Violation or Warning (severity, focus node, path,
// message). Exit status: the number of graphs that do not conform (2 when
// the validator itself cannot run).
//
// The ontology is merged into every data graph, so that shapes aimed at a
// class reach instances of its subclasses. The validator cannot run
// SHACL-SPARQL constraints: their sh:sparql triples are dropped from the
// shapes, and owl:imports resolve to nothing (every imported file is in the
// ontology folder already).
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const [modules, ontology, ...graphs] = process.argv.slice(2);
if (!modules || !ontology || graphs.length === 0) {
    console.error('usage: node validate_case.mjs <node_modules> <ontology folder> <graph.jsonld>...');
    process.exit(2);
}
const require = createRequire(path.join(path.resolve(modules), 'index.js'));
const load = (name) => import(pathToFileURL(path.join(path.resolve(modules), name)).href);

try {
    const { default: SHACLValidator } = await load('rdf-validate-shacl/index.js');
    const { default: rdf } = await load('@zazuko/env-node/index.js');
    const N3 = require('n3');
    const jsonld = require('jsonld');

    const SPARQL = 'http://www.w3.org/ns/shacl#sparql';
    const parse = (text, format) => new N3.Parser(format ? { format } : {}).parse(text);

    const ontologyQuads = [];
    for (const name of fs.readdirSync(ontology).filter((n) => n.endsWith('.ttl')).sort())
        ontologyQuads.push(...parse(fs.readFileSync(path.join(ontology, name), 'utf8')));
    const shapes = rdf.dataset(ontologyQuads.filter((q) => q.predicate.value !== SPARQL));
    const validator = new SHACLValidator(shapes, { factory: rdf, importGraph: () => rdf.dataset() });

    let failing = 0;
    for (const file of graphs) {
        const document = JSON.parse(fs.readFileSync(file, 'utf8'));
        // the graph's context is inline: nothing is fetched
        const nquads = await jsonld.toRDF(document, {
            format: 'application/n-quads',
            documentLoader: (url) => { throw new Error('no remote context: ' + url); },
        });
        const data = rdf.dataset([...ontologyQuads, ...parse(nquads, 'N-Quads')]);
        const report = await validator.validate(data);
        const serious = report.results.filter((r) => r.severity && /#(Violation|Warning)$/.test(r.severity.value));
        if (serious.length === 0) {
            console.log(`${file}: conforms`);
            continue;
        }
        failing += 1;
        console.log(`${file}: ${serious.length} results`);
        for (const r of serious)
            console.log(`  ${r.severity.value.replace(/.*#/, '')} ${r.focusNode && r.focusNode.value} ` +
                        `${r.path && r.path.value}: ${r.message.map((m) => m.value).join('; ')}`);
    }
    process.exit(failing);
} catch (error) {
    console.error('validate_case:', error && error.stack ? error.stack : error);
    process.exit(2);
}
