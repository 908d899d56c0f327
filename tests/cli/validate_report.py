#!/usr/bin/python3
"""Validates a JSON report against its schema: prints each violation with
where it is, exits 1 when there are any, 2 when either file cannot be used."""
import decimal
import json
import sys

import jsonschema


def main(schema_path, report_path):
    try:
        with open(schema_path, encoding="utf-8") as f:
            schema = json.load(f)
        with open(report_path, encoding="utf-8") as f:
            # As Decimal, 5.0 is no integer: the report writes counts as 5.
            report = json.load(f, parse_float=decimal.Decimal)
        jsonschema.Draft7Validator.check_schema(schema)
    except (OSError, ValueError, jsonschema.SchemaError) as e:
        print(e)
        return 2
    errors = sorted(jsonschema.Draft7Validator(schema).iter_errors(report), key=lambda e: list(e.absolute_path))
    for e in errors:
        where = "/".join(str(p) for p in e.absolute_path)
        print(f"/{where}: {e.message}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
