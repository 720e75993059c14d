// Checks an OpenAPI document with an independent validator: the 3.1 meta-schema,
// that every "$ref" resolves, and that no operationId repeats. Usage: node validate-openapi.mjs FILE
// Prints the validator's findings and exits 1 when the document is not valid.
import { readFile } from "node:fs/promises";
import { Validator } from "@seriousme/openapi-schema-validator";

const file = process.argv[2];
if (!file) {
  console.error("usage: validate-openapi.mjs FILE");
  process.exit(2);
}
const document = JSON.parse(await readFile(file, "utf8"));
const validator = new Validator();
const result = await validator.validate(document);
if (validator.version !== "3.1") {
  console.error(`expected an OpenAPI 3.1 document, the validator read ${validator.version}`);
  process.exit(1);
}
if (!result.valid) {
  console.error(JSON.stringify(result.errors, null, 2));
  process.exit(1);
}
try {
  validator.resolveRefs();
} catch (error) {
  console.error(`unresolved reference: ${error.message}`);
  process.exit(1);
}
// The meta-schema cannot see it, yet client generators fail on a repeated id.
const ids = Object.values(document.paths ?? {}).flatMap((item) => Object.values(item).map((op) => op.operationId));
const repeated = ids.filter((id, i) => ids.indexOf(id) !== i);
if (repeated.length > 0) {
  console.error(`repeated operationId: ${repeated.join(", ")}`);
  process.exit(1);
}
console.log(`valid OpenAPI ${validator.version}`);
