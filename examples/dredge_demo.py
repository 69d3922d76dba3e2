"""Bulk-import demo: run dredge against a simulated Ferrowell engine on loopback.

The demo starts the engine itself, lets dredge build a pipeline that copies a
database table into Avro files on HDFS, and prints what the engine received.

Run: python examples/dredge_demo.py
"""
import json
import logging
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests"))

from fake_engine import serve  # noqa: E402  (the simulated engine lives beside the tests)

from corvanta.sdk.examples import dredge  # noqa: E402

SECRET_PARAMETERS = {"PASSWORD"}
SECRET_MASK = "********"


def main():
    # dredge logs at debug level through the root logger; keep the HTTP chatter out.
    for noisy in ("urllib3", "werkzeug"):
        logging.getLogger(noisy).setLevel(logging.WARNING)
    engine = serve()
    try:
        sys.argv = ["dredge",
            "--connect", "jdbc:mysql://db.example:3306/shop",
            "--username", "reader", "--password", "reader-password",
            "--table", "orders", "--split-by", "order_id", "--num-mappers", "4",
            "--target-dir", "/data/shop/orders", "--as-avrodatafile", "-z",
            "--frw-url", engine.url, "--frw-username", "admin", "--frw-password", "admin",
        ]
        dredge.main()
        pipeline = engine.pipeline
        print()
        print(f"Uploaded pipeline {pipeline['title']!r} ({pipeline['info']['pipelineId']}):")
        for stage in pipeline["stages"]:
            print(f"  {stage['instanceName']:<40} {stage['library']}  lanes {stage['inputLanes']} -> "
                  f"{stage['outputLanes']}")
        for kind in ("startEventStages", "stopEventStages"):
            for stage in pipeline.get(kind, []):
                print(f"  {kind[:-6]}: {stage['instanceName']}")
        parameters = next(c["value"] for c in pipeline["configuration"] if c["name"] == "constants")
        # The engine holds the database password in clear; a printout must not.
        shown = {p["key"]: SECRET_MASK if p["key"] in SECRET_PARAMETERS else p["value"] for p in parameters}
        print("  parameters:", json.dumps(shown, sort_keys=True))
    finally:
        engine.stop()


if __name__ == "__main__":
    main()
