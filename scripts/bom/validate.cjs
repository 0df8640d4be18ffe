// validate.cjs BOM... : checks each CycloneDX 1.5 JSON document against the schema the CycloneDX
// library carries, strictly (no property the schema does not define); exit status 1 on the first
// that fails.
"use strict";
const fs = require("fs");
const { Validation } = require("@cyclonedx/cyclonedx-library");

(async () => {
  const validator = new Validation.JsonStrictValidator("1.5");  // the CycloneDX version, as the library names it
  for (const file of process.argv.slice(2)) {
    const errors = await validator.validate(fs.readFileSync(file, "utf8"));
    if (errors !== null) {
      console.error(`${file} is no valid CycloneDX 1.5 document: ${JSON.stringify(errors).slice(0, 2000)}`);
      process.exit(1);
    }
    console.log(`${file}: valid CycloneDX 1.5`);
  }
})().catch((error) => {
  console.error(`The bills of materials could not be validated: ${error.message}`);
  process.exit(1);
});
