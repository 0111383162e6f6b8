// Writes the descriptions other programs read of the MLT filter `velkaro`,
// from control/'s table and the plug-in's own definition (its ranges,
// defaults and labels), at build time: MLT's YAML metadata, Kdenlive's
// effect XML and Shotcut's filter folder (meta.qml, ui.qml).
//
//   velkaro-mlt-describe PLUGIN OUT_DIR
//     OUT_DIR/filter_velkaro.yml
//     OUT_DIR/kdenlive/velkaro.xml
//     OUT_DIR/shotcut/meta.qml, OUT_DIR/shotcut/ui.qml
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "control/plugin_file.h"
#include "control/settings.h"
#include "control/side_files.h"

namespace {

using namespace velkaro;

// A setting as the descriptions give it.
struct Described {
    // Borrowed, not owned: main() points it at an entry of setting_table(), so that entry has to
    // outlive the list.
    const SettingSpec *spec;
    std::string title;  // English, the plug-in's label beside it
    // The spec's help with its first letter raised. The colour names are parsed from spec->help
    // instead, not from this copy.
    std::string help;
    // Taken from the loaded plug-in's definition, so all four descriptions give the same limits
    // and default as the binary they were made from.
    SettingRange range;
};

// Changes the first byte only. The cast to unsigned char is needed because toupper is undefined
// for negative values, which a non-ASCII byte can be where char is signed. Empty text comes back
// as it is.
std::string capitalised(std::string s) {
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

// The label arrives by value because it is trimmed in place. "Angle" with " ab " gives "Angle
// (ab)"; a label that is empty or all spaces gives plain "Angle", with no empty brackets.
std::string titled(const std::string &english, std::string label) {
    // Drops one space a pass, the back before the front: " ab " becomes " ab", then "ab". The
    // empty test has to come first, as back() and front() are undefined on an empty string.
    while (!label.empty() && (label.back() == ' ' || label.front() == ' '))
        label.erase(label.back() == ' ' ? label.size() - 1 : 0, 1);
    return label.empty() ? english : english + " (" + label + ")";
}

// The background's colours, as its help names them ("0 black, 1 blue, ...").
std::vector<std::string> colour_names(const std::string &help) {
    std::vector<std::string> names;
    // What stands before the first colon is introduction and is dropped. Without a colon the whole
    // help is read as the list.
    const size_t colon = help.find(':');
    std::istringstream in(help.substr(colon == std::string::npos ? 0 : colon + 1));
    std::string item;
    while (std::getline(in, item, ',')) {
        // Skips the number and the spaces round it: " 1 blue" has its first other character at 3
        // and gives "Blue". The number is thrown away, and callers count names up from the range's
        // minimum, so the help has to list the colours in order and without gaps. An item with no
        // name in it adds nothing.
        size_t at = item.find_first_not_of(" 0123456789");
        if (at == std::string::npos) continue;
        names.push_back(capitalised(item.substr(at)));
    }
    return names;
}

// Fits element text and attributes in double quotes; an apostrophe is left alone, so it does not
// fit attributes in single quotes. Going through the input once keeps the ampersands it writes
// from being escaped again.
std::string xml_escaped(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Puts a backslash before each double quote and backslash, the escapes both languages share. Line
// breaks go through unchanged, so the text should be a single line.
std::string quoted(const std::string &s) {  // YAML and JavaScript alike
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The counterpart of quoted() for the qsTr('...') calls: here the apostrophe is escaped and a
// double quote is left as it is.
std::string single_quoted(const std::string &s) {  // a JavaScript string in QML
    std::string out = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// Goes unescaped into the YAML as one indented line, so it must not contain a line break; the XML
// writer escapes it.
const char kDescription[] =
    "Turns the four quadrants of every frame round the picture's centre: the Velkaro filter plug-in, "
    "exactly as the velkaro command renders it.";

// The spaces inside the strings are the YAML structure: list entries at two, their keys at four,
// folded text at six. Titles are plain values and need quoted(); help sits in a folded block,
// where colons and quotes have no special meaning.
void write_yaml(std::ostream &o, const std::string &title, const std::vector<Described> &ds) {
    o << "# Made by velkaro-mlt-describe from the filter's settings table and the plug-in's definition.\n"
      << "schema_version: 7.0\ntype: filter\nidentifier: velkaro\ntitle: " << quoted(title) << "\n"
      << "version: 1\ncopyright: the Velkaro authors\nlicense: MIT\nlanguage: en\ntags:\n  - Video\n"
      << "description: >\n  " << kDescription << "\n"
      << "notes: >\n  The frame number the filter sees is the frame's position within the filter plus start\n"
      << "  (numbering=source: the source's own frame numbers).  Check boxes and the background take\n"
      << "  each frame's last key at or before it; the other settings are interpolated and rounded,\n"
      << "  halves away from zero.\n"
      << "parameters:\n";
    for (const Described &d : ds) {
        // Decides both the type and the widget. A check box is called boolean, yet its limits and
        // default are still written as the numbers in its range.
        const bool check = d.spec->kind == SettingKind::CheckBox;
        o << "  - identifier: " << d.spec->name << "\n    title: " << quoted(d.title) << "\n"
          << "    description: >\n      " << d.help << "\n"
          << "    type: " << (check ? "boolean" : "integer") << "\n"
          << "    minimum: " << d.range.minimum << "\n    maximum: " << d.range.maximum << "\n"
          << "    default: " << d.range.default_value << "\n    mutable: yes\n    animation: yes\n"
          << "    widget: " << (check ? "checkbox" : d.spec->index == TRACK_BACKGROUND ? "combo" : "spinner")
          << "\n";
        // A combo needs its choices spelled out: a range of 0 to 2 writes the entries 0, 1 and 2.
        // The kind is tested too because check boxes and track bars are indexed separately, so a
        // check box may have the same index as the background.
        if (d.spec->index == TRACK_BACKGROUND && !check) {
            o << "    values:\n";
            for (int i = d.range.minimum; i <= d.range.maximum; ++i) o << "      - " << i << "\n";
        }
        o << "\n";
    }
    // Side files have no range, so no limits or default are written for them.
    for (const SideFileSpec &f : side_file_table())
        o << "  - identifier: " << f.name << "\n    title: " << quoted(capitalised(f.what) + " file") << "\n"
          << "    description: >\n      " << f.help << "; loaded once, fixed over the clip\n"
          << "    type: string\n    mutable: yes\n    widget: fileopen\n\n";
    // These three properties are in neither table, so they are written by hand. Their names and
    // the two numbering words must stay the same as those get_image() reads in the filter.
    o << "  - identifier: start\n    title: \"First frame number\"\n    description: >\n"
      << "      the number the filter sees at its first frame; each frame after it counts on\n"
      << "    type: integer\n    default: 0\n    mutable: yes\n\n"
      << "  - identifier: numbering\n    title: \"Frame numbering\"\n    description: >\n"
      << "      filter: the frame's position within the filter (MLT's keys count from it too);\n"
      << "      source: the source's own frame number\n"
      << "    type: string\n    default: filter\n    values:\n      - filter\n      - source\n    mutable: yes\n\n"
      << "  - identifier: plugin\n    title: \"Plug-in file\"\n    description: >\n"
      << "      the Velkaro.so to run; else VELKARO_PLUGIN, else the one installed beside this module\n"
      << "    type: string\n    mutable: yes\n    widget: fileopen\n";
}

// The setting names go into attributes unescaped, so the table has to keep them to plain
// identifiers; titles and help are escaped.
void write_kdenlive(std::ostream &o, const std::string &title, const std::vector<Described> &ds) {
    o << "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n"
      << "<!-- Made by velkaro-mlt-describe from the filter's settings table and the plug-in's definition. -->\n"
      << "<effect tag=\"velkaro\" id=\"velkaro\" type=\"video\">\n"
      << "    <name>" << xml_escaped(title) << "</name>\n"
      << "    <description>" << xml_escaped(kDescription) << "</description>\n"
      << "    <author>the Velkaro authors</author>\n";
    for (const Described &d : ds) {
        const std::string name = xml_escaped(d.title), help = xml_escaped(d.help);
        // Each branch writes the opening tag and whatever is special to its type; the name,
        // comment and closing tag are shared below. The check box test comes first because its
        // index may equal TRACK_BACKGROUND.
        if (d.spec->kind == SettingKind::CheckBox) {
            o << "    <parameter type=\"bool\" name=\"" << d.spec->name << "\" default=\"" << d.range.default_value
              << "\">\n";
        } else if (d.spec->index == TRACK_BACKGROUND) {
            // Two parallel lists, values joined by semicolons and shown names by commas, which
            // must come out equally long. With names for black and blue and a range of 0 to 2 they
            // are "0;1;2" and "Black,Blue,2".
            std::string values, shown;
            const std::vector<std::string> colours = colour_names(d.spec->help);
            for (int i = d.range.minimum; i <= d.range.maximum; ++i) {
                values += (i > d.range.minimum ? ";" : "") + std::to_string(i);
                // Names are counted from the range's minimum, not from zero: with a minimum of 1,
                // value 3 takes the name at place 2. A value past the last name shows its number.
                const size_t at = static_cast<size_t>(i - d.range.minimum);
                shown += (i > d.range.minimum ? "," : "") + (at < colours.size() ? colours[at] : std::to_string(i));
            }
            o << "    <parameter type=\"list\" name=\"" << d.spec->name << "\" default=\"" << d.range.default_value
              << "\" paramlist=\"" << values << "\">\n"
              << "        <paramlistdisplay>" << xml_escaped(shown) << "</paramlistdisplay>\n";
        } else {
            o << "    <parameter type=\"animated\" name=\"" << d.spec->name << "\" min=\"" << d.range.minimum
              << "\" max=\"" << d.range.maximum << "\" default=\"" << d.range.default_value << "\">\n";
        }
        // Closes the parameter that the branch above opened, whichever it was.
        o << "        <name>" << name << "</name>\n        <comment>" << help << "</comment>\n    </parameter>\n";
    }
    for (const SideFileSpec &f : side_file_table()) {
        // Any kind other than Mask gets the text patterns, so a new kind of side file would need a
        // case here and in write_ui_qml().
        const char *pattern = f.kind == SideFileKind::Mask ? "*.bmp" : "*.csv *.txt";
        o << "    <parameter type=\"url\" name=\"" << f.name << "\" filter=\"" << pattern << "\">\n"
          << "        <name>" << xml_escaped(capitalised(f.what) + " file") << "</name>\n"
          << "        <comment>" << xml_escaped(f.help) << "</comment>\n    </parameter>\n";
    }
    o << "</effect>\n";
}

// The qml entry names the file main() writes beside this one, and mlt_service has to be the name
// the filter is registered under; change either on both sides.
void write_meta_qml(std::ostream &o, const std::string &title, const std::vector<Described> &ds) {
    o << "// Made by velkaro-mlt-describe from the filter's settings table and the plug-in's definition.\n"
      << "import QtQuick 2.0\nimport org.shotcut.qml 1.0\n\nMetadata {\n    type: Metadata.Filter\n"
      << "    name: qsTr(" << quoted(title) << ")\n"
      << "    keywords: qsTr('rotate quadrants orbit turn', 'search keywords for the Velkaro video filter') + ' velkaro'\n"
      << "    mlt_service: \"velkaro\"\n    qml: \"ui.qml\"\n\n    keyframes {\n        parameters: [\n";
    // The comma is written before each entry but the first, since an entry cannot tell whether the
    // settings after it will be skipped.
    bool first = true;
    for (const Described &d : ds) {
        // Only settings that are interpolated between keys get a curve. Check boxes and the
        // background hold their last key, so they are left out.
        if (d.spec->kind != SettingKind::TrackBar || d.spec->index == TRACK_BACKGROUND) continue;
        o << (first ? "" : ",\n") << "            Parameter {\n                name: qsTr(" << quoted(d.title)
          << ")\n                property: '" << d.spec->name << "'\n                isCurve: true\n"
          << "                minimum: " << d.range.minimum << "\n                maximum: " << d.range.maximum
          << "\n            }";
        first = false;
    }
    o << "\n        ]\n    }\n}\n";
}

// Control ids are the setting's name plus a suffix, such as Check, Combo, Slider or Keys, and
// setControls() refers to them by the same rule, so a suffix must be changed in both places.
// blockUpdate starts true and is raised whenever the script fills the controls, because their
// change handlers call setValue(), which would write the shown values straight back into the
// filter.
void write_ui_qml(std::ostream &o, const std::vector<Described> &ds) {
    o << "// Made by velkaro-mlt-describe from the filter's settings table and the plug-in's definition.\n"
      << "import QtQuick 2.12\nimport QtQuick.Controls 2.12\nimport QtQuick.Dialogs 1.2\n"
      << "import QtQuick.Layouts 1.12\nimport Shotcut.Controls 1.0 as Shotcut\nimport org.shotcut.qml 1.0 as Shotcut\n\n"
      << "Item {\n    id: root\n    width: 300\n    height: 560\n"
      << "    property bool blockUpdate: true\n\n"
      << "    function getPosition() {\n        return Math.max(producer.position - (filter.in - producer.in), 0);\n    }\n\n"
      << "    // A slider's value into the filter: a key at the frame shown where its keyframes button is on.\n"
      << "    function setValue(name, value, keyed) {\n        if (blockUpdate)\n            return;\n"
      << "        if (keyed)\n            filter.set(name, value, getPosition());\n"
      << "        else {\n            filter.resetProperty(name);\n            filter.set(name, value);\n        }\n    }\n\n"
      << "    // A setting's value at a frame: the filter's default where the project leaves it unset.\n"
      << "    function valueAt(name, fallback, position) {\n        return filter.get(name) === '' ? fallback : filter.getDouble(name, position);\n    }\n\n"
      << "    function setControls() {\n        var position = getPosition();\n        blockUpdate = true;\n";
    // Fills setControls(), one control a setting. A check box is on from 0.5 up. The combo's index
    // is the value less the minimum, so value 3 with a minimum of 1 selects index 2; its handler
    // adds the minimum back.
    for (const Described &d : ds) {
        const std::string n = d.spec->name;
        if (d.spec->kind == SettingKind::CheckBox)
            o << "        " << n << "Check.checked = valueAt('" << n << "', " << d.range.default_value
              << ", position) >= 0.5;\n";
        else if (d.spec->index == TRACK_BACKGROUND)
            o << "        " << n << "Combo.currentIndex = Math.round(valueAt('" << n << "', " << d.range.default_value
              << ", position)) - " << d.range.minimum << ";\n";
        else
            o << "        " << n << "Slider.value = valueAt('" << n << "', " << d.range.default_value << ", position);\n"
              << "        " << n << "Keys.checked = filter.keyframeCount('" << n << "') > 0;\n";
    }
    // Updates are let through again only once every control is filled.
    o << "        blockUpdate = false;\n    }\n\n    Component.onCompleted: {\n        if (filter.isNew) {\n";
    // A new filter gets each default written into it before setControls() reads the values back.
    for (const Described &d : ds)
        o << "            filter.set('" << d.spec->name << "', " << d.range.default_value << ");\n";
    // The controls are filled again when the filter changes and also when the playhead moves,
    // since a keyed setting's value depends on the position.
    o << "        }\n        setControls();\n    }\n\n"
      << "    Connections {\n        target: filter\n        function onChanged() {\n            setControls();\n        }\n"
      << "        function onPropertyChanged(name) {\n            setControls();\n        }\n    }\n\n"
      << "    Connections {\n        target: producer\n        function onPositionChanged() {\n            setControls();\n        }\n    }\n\n";
    // One file dialog for each side file. The chosen URL goes through the Shotcut.File object,
    // whose filePath is what the filter property receives and whose fileName is what the label
    // shows.
    for (const SideFileSpec &f : side_file_table()) {
        const std::string n = f.name;
        const char *pattern = f.kind == SideFileKind::Mask ? "'BMP (*.bmp)'" : "'CSV (*.csv *.txt)'";
        o << "    Shotcut.File {\n        id: " << n << "File\n    }\n\n"
          << "    FileDialog {\n        id: " << n << "Dialog\n        modality: application.dialogModality\n"
          << "        selectMultiple: false\n        selectFolder: false\n        nameFilters: [" << pattern
          << ", 'All Files (*)']\n        onAccepted: {\n            " << n << "File.url = " << n
          << "Dialog.fileUrl;\n            filter.set('" << n << "', " << n << "File.filePath);\n"
          << "            " << n << "Label.text = " << n << "File.fileName;\n        }\n    }\n\n";
    }
    // The grid has three columns, and each setting must fill whole rows or the ones after it
    // shift: a title spans all three, then come the control, its undo button and a third cell.
    o << "    GridLayout {\n        columns: 3\n        anchors.fill: parent\n        anchors.margins: 8\n\n";
    for (const Described &d : ds) {
        const std::string n = d.spec->name, label = single_quoted(d.title);
        // Passes false for keyed, so a click replaces the whole property with a fixed 1 or 0.
        if (d.spec->kind == SettingKind::CheckBox) {
            o << "        CheckBox {\n            id: " << n << "Check\n"
              << "            text: qsTr(" << label << ")\n            Layout.columnSpan: 3\n"
              << "            onClicked: setValue('" << n << "', checked ? 1 : 0, false)\n        }\n\n";
        } else if (d.spec->index == TRACK_BACKGROUND) {
            // The model holds names only; a name's place in it is the index that the handlers turn
            // into a value.
            std::string model;
            const std::vector<std::string> colours = colour_names(d.spec->help);
            for (size_t i = 0; i < colours.size(); ++i) model += (i ? ", " : "") + std::string("qsTr('") + colours[i] + "')";
            // The undo button sets the index and then calls setValue() itself: a default of 2 with
            // a minimum of 1 gives index 1 and value 2. The empty Item at the end fills the third
            // cell, where sliders have their keyframes button.
            o << "        Label {\n            text: qsTr(" << label << ")\n            Layout.columnSpan: 3\n"
              << "            Layout.fillWidth: true\n            wrapMode: Text.WordWrap\n        }\n\n"
              << "        Shotcut.ComboBox {\n            id: " << n << "Combo\n            implicitWidth: 180\n"
              << "            model: [" << model << "]\n            Layout.fillWidth: true\n"
              << "            onActivated: setValue('" << n << "', currentIndex + " << d.range.minimum << ", false)\n        }\n\n"
              << "        Shotcut.UndoButton {\n            onClicked: {\n                " << n << "Combo.currentIndex = "
              << d.range.default_value - d.range.minimum << ";\n                setValue('" << n << "', "
              << d.range.default_value << ", false);\n            }\n        }\n\n        Item {\n        }\n\n";
        } else {
            // Undo only assigns the slider's value and leaves the writing to onValueChanged.
            // Turning keyframes on clears the simple animation with updates blocked, then sets a
            // key at the current position; turning them off drops the keys and keeps the slider's
            // value as a fixed one. The button's state is then read back from the key count, so
            // that it shows what the filter really holds.
            o << "        Label {\n            text: qsTr(" << label << ")\n            Layout.columnSpan: 3\n"
              << "            Layout.fillWidth: true\n            wrapMode: Text.WordWrap\n        }\n\n"
              << "        Shotcut.SliderSpinner {\n            id: " << n << "Slider\n            minimumValue: "
              << d.range.minimum << "\n            maximumValue: " << d.range.maximum << "\n"
              << "            onValueChanged: setValue('" << n << "', value, " << n << "Keys.checked)\n        }\n\n"
              << "        Shotcut.UndoButton {\n            onClicked: " << n << "Slider.value = " << d.range.default_value
              << "\n        }\n\n"
              << "        Shotcut.KeyframesButton {\n            id: " << n << "Keys\n            onToggled: {\n"
              << "                if (checked) {\n                    blockUpdate = true;\n"
              << "                    filter.clearSimpleAnimation('" << n << "');\n                    blockUpdate = false;\n"
              << "                    filter.set('" << n << "', " << n << "Slider.value, getPosition());\n"
              << "                } else {\n                    filter.resetProperty('" << n << "');\n"
              << "                    filter.set('" << n << "', " << n << "Slider.value);\n                }\n"
              << "                checked = filter.keyframeCount('" << n << "') > 0;\n            }\n        }\n\n";
        }
    }
    // Button, label and Clear make up one row of three. Clear stores an empty name, which the
    // filter takes as no file.
    for (const SideFileSpec &f : side_file_table()) {
        const std::string n = f.name;
        o << "        Shotcut.Button {\n            text: qsTr(" << single_quoted(capitalised(f.what) + "...") << ")\n"
          << "            Layout.alignment: Qt.AlignRight\n            onClicked: " << n << "Dialog.open()\n        }\n\n"
          << "        Label {\n            id: " << n << "Label\n            elide: Text.ElideLeft\n"
          << "            Layout.fillWidth: true\n            text: filter.get('" << n << "')\n        }\n\n"
          << "        Shotcut.Button {\n            text: qsTr('Clear')\n            onClicked: {\n"
          << "                filter.set('" << n << "', '');\n                " << n << "Label.text = '';\n            }\n        }\n\n";
    }
    // The last item takes up the spare height, which keeps the rows above together at the top.
    o << "        Item {\n            Layout.fillHeight: true\n        }\n    }\n}\n";
}

// Binary mode keeps the line ends as written on every platform. An existing file is replaced.
bool write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the test because buffered text may only reach the disk here; a full disk would
    // otherwise go unnoticed. A failed open shows in the same test.
    out.close();
    if (!out) {
        std::cerr << "velkaro-mlt-describe: cannot write " << path << "\n";
        return false;
    }
    return true;
}

}  // namespace

// Returns 2 for wrong usage, 1 where loading, describing or writing fails, and 0 once all four
// files are written.
int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: velkaro-mlt-describe PLUGIN OUT_DIR\n";
        return 2;
    }
    try {
        // Has to stay alive as long as def is used, since def refers to the definition inside the
        // module.
        std::unique_ptr<PluginModule> module = load_plugin_file(argv[1]);
        const FILTER_DLL &def = *module->definition();
        std::vector<Described> ds;
        // Taken by reference because its address is kept in the list; a copy would leave a
        // dangling pointer after each turn.
        for (const SettingSpec &spec : setting_table()) {
            Described d{&spec, "", spec.help, setting_range(def, spec)};
            d.help = capitalised(spec.help);
            d.title = titled(spec.title, setting_label(def, spec));
            ds.push_back(d);
        }
        const std::string title = titled("Velkaro", filter_name(def));
        const std::string out = argv[2];
        // Results are not checked: a folder that already exists also makes mkdir fail, and a real
        // failure shows when a file in it cannot be opened. OUT_DIR comes before its subfolders,
        // and its own parent must exist.
        mkdir(out.c_str(), 0755);
        mkdir((out + "/kdenlive").c_str(), 0755);
        mkdir((out + "/shotcut").c_str(), 0755);
        // All four texts are finished in memory before the first file is opened, so an exception
        // while describing leaves earlier output untouched.
        std::ostringstream yaml, xml, meta, ui;
        write_yaml(yaml, title, ds);
        write_kdenlive(xml, title, ds);
        write_meta_qml(meta, title, ds);
        write_ui_qml(ui, ds);
        // Stops at the first file that fails; those written before it stay in place.
        const bool ok = write_file(out + "/filter_velkaro.yml", yaml.str()) &&
                        write_file(out + "/kdenlive/velkaro.xml", xml.str()) &&
                        write_file(out + "/shotcut/meta.qml", meta.str()) && write_file(out + "/shotcut/ui.qml", ui.str());
        return ok ? 0 : 1;
    } catch (const std::exception &e) {
        std::cerr << "velkaro-mlt-describe: " << e.what() << "\n";
        return 1;
    }
}
