#!/usr/bin/env python3
"""The descriptions of the MLT filter velkaro, made at build time, against
what their readers read: MLT's own view of the YAML (melt -query), the
fields Kdenlive's effect files use (those Debian's kdenlive-data installs
for MLT's own filters), and the properties and controls Shotcut's filter
folders use (one unknown QML property hides a filter from Shotcut's list).
Every setting of the YAML must be in each editor's description with the
same range and default.

    check_descriptions.py DESCRIBED_DIR
"""
import glob
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

import yaml

KDENLIVE = "/usr/share/kdenlive/effects"
SHOTCUT = "/usr/share/shotcut/qml/filters"
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, file=sys.stderr)


def main(described):
    ours = yaml.safe_load(open(os.path.join(described, "filter_velkaro.yml"), encoding="utf-8"))
    params = {p["identifier"]: p for p in ours["parameters"]}
    settings = {k: p for k, p in params.items() if p.get("animation")}
    if len(settings) != 11:
        fail("the YAML describes %d settings, not the filter's 11" % len(settings))
    for name, p in settings.items():
        for field in ("minimum", "maximum", "default", "title", "description"):
            if field not in p:
                fail("YAML: %s has no %s" % (name, field))
        if not re.search(r"\(.+\)$", str(p.get("title", ""))):
            fail("YAML: %s's title has not the plug-in's label beside it: %r" % (name, p.get("title")))

    # What MLT reads of it.
    shown = subprocess.run(["melt", "-query", "filter=velkaro"], capture_output=True, text=True).stdout
    mlt_view = yaml.safe_load(shown.split("...")[0]) if "identifier: velkaro" in shown else None
    if not mlt_view:
        fail("melt -query filter=velkaro shows no description")
    else:
        got = {p["identifier"]: p for p in mlt_view["parameters"]}
        if set(got) != set(params):
            fail("melt shows the parameters %s, the file holds %s" % (sorted(got), sorted(params)))
        for name, p in settings.items():
            for field in ("minimum", "maximum", "default"):
                if got.get(name, {}).get(field) != p[field]:
                    fail("melt shows %s %s %r, the file %r" % (name, field, got.get(name, {}).get(field), p[field]))

    check_kdenlive(os.path.join(described, "kdenlive", "velkaro.xml"), params, settings)
    check_shotcut(os.path.join(described, "shotcut"), params, settings)


def fields_of(files):
    """Per element tag, the attributes used; and the parameter types."""
    attrs, types, children = {}, set(), set()
    for f in files:
        try:
            root = ET.parse(f).getroot()
        except ET.ParseError:
            continue
        for el in root.iter():
            attrs.setdefault(el.tag, set()).update(el.attrib)
            if el.tag == "parameter":
                types.add(el.get("type"))
                children.update(c.tag for c in el)
    return attrs, types, children


def check_kdenlive(path, params, settings):
    root = ET.parse(path).getroot()
    if root.tag != "effect" or root.get("tag") != "velkaro" or root.get("id") != "velkaro":
        fail("Kdenlive: not an effect of the service velkaro")
    theirs = sorted(f for f in glob.glob(os.path.join(KDENLIVE, "*.xml")) if os.path.basename(f) != "velkaro.xml")
    if theirs:
        attrs, types, children = fields_of(theirs)
        for el in root.iter():
            unknown = set(el.attrib) - attrs.get(el.tag, set())
            if el.tag not in attrs:
                fail("Kdenlive: no effect of Kdenlive's own has an element <%s>" % el.tag)
            elif unknown:
                fail("Kdenlive: <%s> has attributes %s that none of Kdenlive's own has" % (el.tag, sorted(unknown)))
        for p in root.iter("parameter"):
            if p.get("type") not in types:
                fail("Kdenlive: parameter type %s is none of Kdenlive's own" % p.get("type"))
            for c in p:
                if c.tag not in children:
                    fail("Kdenlive: <%s> in a parameter is none of Kdenlive's own" % c.tag)
    else:
        print("Kdenlive's own effects not installed: only the settings checked")
    described = {p.get("name"): p for p in root.iter("parameter")}
    for name in params:
        if name in ("start", "numbering", "plugin"):
            continue
        if name not in described:
            fail("Kdenlive: no parameter %s" % name)
    for name, s in settings.items():
        p = described.get(name)
        if p is None:
            continue
        if int(p.get("default")) != s["default"]:
            fail("Kdenlive: %s default %s, the YAML %s" % (name, p.get("default"), s["default"]))
        kind = p.get("type")
        if s["type"] == "boolean":
            if kind != "bool":
                fail("Kdenlive: %s is a %s, not a check box" % (name, kind))
        elif kind == "list":
            values = [int(v) for v in p.get("paramlist").split(";")]
            shown = p.find("paramlistdisplay").text.split(",")
            if values != list(range(s["minimum"], s["maximum"] + 1)) or len(shown) != len(values):
                fail("Kdenlive: the list %s does not hold %d..%d, each named" % (name, s["minimum"], s["maximum"]))
        elif kind == "animated":
            if (int(p.get("min")), int(p.get("max"))) != (s["minimum"], s["maximum"]):
                fail("Kdenlive: %s ranges %s..%s, the YAML %s..%s" % (name, p.get("min"), p.get("max"),
                                                                       s["minimum"], s["maximum"]))
        else:
            fail("Kdenlive: %s is a %s" % (name, kind))
    for name in ("mask", "seq"):
        if described.get(name) is not None and described[name].get("type") != "url":
            fail("Kdenlive: %s is no file chooser" % name)


def qml_words(files, pattern):
    words = set()
    for f in files:
        words.update(re.findall(pattern, open(f, encoding="utf-8").read(), re.M))
    return words


def check_shotcut(folder, params, settings):
    meta = os.path.join(folder, "meta.qml")
    ui = os.path.join(folder, "ui.qml")
    meta_text = open(meta, encoding="utf-8").read()
    ui_text = open(ui, encoding="utf-8").read()
    prop = r"^\s*([A-Za-z_]\w*)\s*:"
    element = r"^\s*([A-Z][\w.]*)\s*\{"
    # Shotcut's own, never ours where the package is installed.
    own = lambda f: os.path.basename(os.path.dirname(f)) != "velkaro"
    metas = [f for f in glob.glob(os.path.join(SHOTCUT, "*", "meta*.qml")) if own(f)]
    uis = [f for f in glob.glob(os.path.join(SHOTCUT, "*", "*.qml")) if own(f)]
    if metas:
        known = qml_words(metas, prop)
        unknown = set(re.findall(prop, meta_text, re.M)) - known
        if unknown:
            fail("Shotcut meta.qml: properties %s that no filter of Shotcut's own sets" % sorted(unknown))
        unknown = set(re.findall(element, meta_text, re.M)) - qml_words(metas, element)
        if unknown:
            fail("Shotcut meta.qml: elements %s that no filter of Shotcut's own has" % sorted(unknown))
        unknown = set(re.findall(element, ui_text, re.M)) - qml_words(uis, element)
        if unknown:
            fail("Shotcut ui.qml: controls %s that no filter of Shotcut's own uses" % sorted(unknown))
        # Each Shotcut.X comes from one of the modules imported as Shotcut:
        # some filter of Shotcut's own uses X with no import we lack.
        alias = r"^import\s+([\w.]+)\s+[\d.]+\s+as\s+Shotcut\s*$"
        ours_imports = set(re.findall(alias, ui_text, re.M))
        for control in set(re.findall(r"\bShotcut\.(\w+)\b", ui_text)):
            users = [f for f in uis if re.search(r"\bShotcut\.%s\b" % control, open(f, encoding="utf-8").read())]
            if users and not any(set(re.findall(alias, open(f, encoding="utf-8").read(), re.M)) <= ours_imports
                                 for f in users):
                fail("Shotcut ui.qml: Shotcut.%s needs an import that ui.qml lacks" % control)
        calls = r"\bfilter\.(\w+)\("
        unknown = set(re.findall(calls, ui_text)) - qml_words(uis, calls)
        if unknown:
            fail("Shotcut ui.qml: filter calls %s that no filter of Shotcut's own makes" % sorted(unknown))
    else:
        print("Shotcut's own filters not installed: only the settings checked")
    if 'mlt_service: "velkaro"' not in meta_text:
        fail("Shotcut meta.qml: not of the service velkaro")
    keyed = re.findall(r"property:\s*'(\w+)'\s*isCurve:\s*true\s*minimum:\s*(-?\d+)\s*maximum:\s*(-?\d+)",
                       meta_text)
    sliders = {n for n, s in settings.items() if s["type"] == "integer" and s.get("widget") == "spinner"}
    if {k for k, _, _ in keyed} != sliders:
        fail("Shotcut meta.qml: keyframable %s, the sliders are %s" % (sorted(k for k, _, _ in keyed), sorted(sliders)))
    for name, lo, hi in keyed:
        s = settings[name]
        if (int(lo), int(hi)) != (s["minimum"], s["maximum"]):
            fail("Shotcut meta.qml: %s ranges %s..%s, the YAML %s..%s" % (name, lo, hi, s["minimum"], s["maximum"]))
    for name in list(settings) + ["mask", "seq"]:
        if "filter.set('%s'" % name not in ui_text:
            fail("Shotcut ui.qml: %s is never set" % name)
    for name in sliders:
        s = settings[name]
        if not re.search(r"id: %sSlider\s*minimumValue: %d\s*maximumValue: %d" % (name, s["minimum"], s["maximum"]),
                         ui_text):
            fail("Shotcut ui.qml: the slider %s does not range %d..%d" % (name, s["minimum"], s["maximum"]))


if __name__ == "__main__":
    main(sys.argv[1])
    if failures:
        sys.exit(1)
    print("descriptions: ok")
