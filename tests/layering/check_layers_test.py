#!/usr/bin/env python3
"""The layering check passes on the repository and refuses a tree with a planted violation, however
the include is written: it reads the includes the compiler follows, not the text.

    check_layers_test.py [--build DIR]   (DIR: the build tree whose compile commands the repository's
                                          check uses; ctest passes its own)"""
import argparse
import importlib.util
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache beside the sources
from planted_tree import REPOSITORY, SCRIPTS, link, report, run_script, write, write_compile_commands  # noqa: E402


def run(root, flags=None):
    build = os.path.join(root, 'build')
    write_compile_commands(root, build, flags)
    return run_script('check-layers.py', '--build', build, root)


def tolerated_circles(root):
    """A library on the list of those that still hold circles may keep its circle; one that no longer
    holds any must leave the list. `root` is a clean planted tree; restored on return."""
    spec = importlib.util.spec_from_file_location('check_layers', os.path.join(SCRIPTS, 'check-layers.py'))
    check = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(check)
    failures = []
    build = os.path.join(root, 'build')
    saved = open(os.path.join(root, 'high/b.h')).read()
    write(root, 'high/b.h', '#pragma once\n#include "high/m.h"\n')
    write_compile_commands(root, build)
    if check.violations(root, build, tolerated=('high',)) != []:
        failures.append('a circle in a tolerated library was refused: %s' % check.violations(root, build, ('high',)))
    if check.violations(root, build, tolerated=('low',)) != [
            'units include each other: high/b, high/m',
            'low holds no include circle any more: take it off CIRCLES_TOLERATED']:
        failures.append('tolerating one library let another\'s circle pass or kept a stale entry: %s' %
                        check.violations(root, build, ('low',)))
    write(root, 'high/b.h', saved)
    return failures


def plant(root, files):
    """Writes `files` ({path: text, or ('link', target)}) into the tree; returns what restores it."""
    saved = {}
    for relative, text in files.items():
        path = os.path.join(root, relative)
        saved[path] = open(path).read() if os.path.exists(path) and not os.path.islink(path) else None
        if isinstance(text, tuple):
            link(root, relative, text[1])
        else:
            write(root, relative, text)

    def restore():
        for path, text in saved.items():
            if text is None:
                os.remove(path)
            else:
                with open(path, 'w') as out:
                    out.write(text)
    return restore


def generated_header(root):
    """A header the build's own command makes (add_custom_command) exists only once built: the check
    refuses to go on without it, naming it, and with --make-generated builds it first and reads what
    it includes. `root` is a clean planted tree; restored on return."""
    failures = []
    build = os.path.join(root, 'build')
    made = os.path.join(build, 'low', 'made')
    write(root, 'low/made.cpp', '#include "made_config.h"\n')
    write(build, 'build.ninja',
          'rule CUSTOM_COMMAND\n  command = $COMMAND\n'
          'build low/made/made_config.h: CUSTOM_COMMAND\n'
          '  COMMAND = mkdir -p low/made && printf \'#pragma once\\n#include "high/b.h"\\n\' > low/made/made_config.h\n')
    write_compile_commands(root, build, {'low/made.cpp': '-I%s' % made})
    code, err = run_script('check-layers.py', '--build', build, root)
    said = 'low/made.cpp includes made_config.h, which the build makes (low/made/made_config.h) and which is not built yet'
    if code != 1 or said not in err:
        failures.append('a generated header not built yet: exit %d, stderr:\n%s' % (code, err))
    code, err = run_script('check-layers.py', '--build', build, '--make-generated', root)
    said = ("low/made.cpp:1 includes high/b.h through the build tree's low/made/made_config.h (high lies above low)")
    if code != 1 or said not in err:
        failures.append('a generated header built first: exit %d, stderr:\n%s' % (code, err))
    os.remove(os.path.join(root, 'low/made.cpp'))
    os.remove(os.path.join(build, 'build.ninja'))
    shutil.rmtree(made, ignore_errors=True)
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', help='the build tree of the repository\'s check')
    args = parser.parse_args()
    failures = []
    build = args.build or os.path.join(REPOSITORY, 'build', 'asan')
    code, err = run_script('check-layers.py', '--build', build, REPOSITORY)
    if code != 0:
        failures.append('the repository breaks its own layering:\n' + err)
    with tempfile.TemporaryDirectory() as root:
        write(root, 'CMakeLists.txt',
              'set(SONNARIUS_FOLDERS\n  low  # bottom\n  high\n  high/tool\n  player/engine/k\n  player/engine/v\n)\n')
        write(root, 'low/a.h', '#pragma once\n')
        write(root, 'high/b.h', '#pragma once\n#include "low/a.h"\n#include <vector>\n')
        write(root, 'high/tool/c.cpp', '#include "high/b.h"\n')
        # Units of the engine that include one another only downwards, a header through its source.
        write(root, 'player/engine/k/e.h', '#pragma once\n')
        write(root, 'player/engine/k/f.h', '#pragma once\n#include "player/engine/k/e.h"\n')
        write(root, 'player/engine/k/f.cpp', '#include "player/engine/k/f.h"\n#include "player/engine/k/e.h"\n')
        write(root, 'player/engine/v/g.cpp', '#include "player/engine/v/g.h"\n#include "player/engine/k/f.h"\n')
        write(root, 'player/engine/v/g.h', '#pragma once\n')
        # The same includes spelled from the including file's folder.
        write(root, 'player/engine/v/h.cpp', '#include "g.h"\n#include "../k/f.h"\n')
        # Includes the compiler never reads: in comments and under #if 0 (a check of the text refused them).
        write(root, 'low/quiet.cpp',
              '#include "low/a.h"\n/*\n#include "high/b.h"\n*/\n// #include "high/b.h"\n'
              '#if 0\n#include "high/b.h"\n#include "player/engine/v/g.h"\n#endif\n'
              'const char* text = "#include \\"high/b.h\\"";\n'
              'const char* why = "a new wxFrame, class W : public wxDialog, std::system (x), ::fork ()";\n'
              # A header the system lacks, though written in an include the compiler never takes.
              '#if __has_include(<sonnarius_no_such/header.h>)\n#include <sonnarius_no_such/header.h>\n'
              '#include "high/b.h"\n#endif\n')
        code, err = run(root)
        if code != 0:
            failures.append('a downward include, or one the compiler never reads, was refused:\n' + err)
        cases = [
            ({'low/up.cpp': '#include "low/a.h"\n  #  include "high/b.h"\n'},
             'low/up.cpp:2 includes high/b.h (high lies above low)'),
            ({'high/tool/c.h': '#pragma once\n', 'high/d.cpp': '#include "high/tool/c.h"\n'},
             'high/d.cpp:1 includes high/tool/c.h (high/tool lies above high)'),
            ({'tests/support/x.h': '#pragma once\n', 'low/t.cpp': '#include "tests/support/x.h"\n'},
             'low/t.cpp:1 includes tests/support/x.h (test code)'),
            # Found from the including file's folder, as the compiler finds them.
            ({'low/rel.cpp': '#include "../high/b.h"\n'},
             'low/rel.cpp:1 includes ../high/b.h, which is high/b.h (high lies above low)'),
            ({'player/engine/k/rel.cpp': '#include "../v/g.h"\n'},
             'player/engine/k/rel.cpp:1 includes ../v/g.h, which is player/engine/v/g.h (player/engine/v lies above '
             'player/engine/k)'),
            # With angle brackets, and through a macro.
            ({'low/angle.cpp': '#include <high/b.h>\n'}, 'low/angle.cpp:1 includes high/b.h (high lies above low)'),
            ({'low/macro.cpp': '#define HIGH_HEADER "high/b.h"\n#include HIGH_HEADER\n'},
             'low/macro.cpp:2 includes high/b.h (high lies above low)'),
            # Through a linked folder and a linked file of the including folder.
            ({'low/linked': ('link', '../high'), 'low/folder.cpp': '#include "low/linked/b.h"\n'},
             'low/folder.cpp:1 includes low/linked/b.h, which is high/b.h (high lies above low)'),
            ({'low/b.h': ('link', '../high/b.h'), 'low/file.cpp': '#include "low/b.h"\n'},
             'low/file.cpp:1 includes low/b.h, which is high/b.h (high lies above low)'),
            # In a header of another kind than .h, read by a source of its folder.
            ({'low/x.hpp': '#pragma once\n#include "../high/b.h"\n', 'low/x.cpp': '#include "low/x.hpp"\n'},
             'low/x.hpp:2 includes ../high/b.h, which is high/b.h (high lies above low)'),
            ({'high/lock.cpp': '// std::mutex in a comment is fine\nstatic std::mutex m;\n'},
             'high/lock.cpp:2 takes std::mutex directly (lock through common/mutex.h)'),
            ({'high/window.h': '// : public wxFrame { in a comment is fine\nclass W : public wxFrame {};\n'},
             'high/window.h:2 makes a wxFrame directly (make it through gui/top_level.h or gui/boxes.h)'),
            ({'high/box.cpp': 'void f() { wxGenericMessageDialog box(nullptr, "x"); }\n'},
             'high/box.cpp:1 makes a wxGenericMessageDialog directly (make it through gui/top_level.h or gui/boxes.h)'),
            ({'high/app.cpp': '// wxEntryStart(argc, argv) in a comment is fine\nbool s(int c, char** v) { return wxEntryStart(c, v); }\n'},
             'high/app.cpp:2 starts the toolkit with wxEntryStart directly (start it through gui/toolkit.h'),
            ({'low/gtk.cpp': 'void g(int* c, char*** v) { gtk_init (c, v); }\n'},
             'low/gtk.cpp:1 starts the toolkit with gtk_init directly'),
            ({'high/label.cpp': '// wxString::FromUTF8(t) in a comment is fine\n'
                                'wxString l(const char* t) { return wxString::FromUTF8 (t); }\n'},
             'high/label.cpp:2 makes a window\'s text with FromUTF8 directly (make it through gui/window_text.h'),
            ({'high/cut.cpp': 'wxString c(const wxString& t, wxDC& dc) {\n'
                              '    return wxControl::Ellipsize(t, dc, wxELLIPSIZE_END, 40);\n}\n'},
             'high/cut.cpp:2 makes a window\'s text with Ellipsize directly'),
            ({'low/conv.cpp': 'wxString w(const char* t) { return wxString(t, wxConvUTF8); }\n'},
             'low/conv.cpp:1 makes a window\'s text with wxConvUTF8 directly'),
            ({'high/place.cpp': '// wxDisplay in a comment is fine\nwxRect a() { return wxDisplay(0u).GetClientArea(); }\n'},
             'high/place.cpp:2 asks the toolkit for a monitor with wxDisplay directly (ask gui/monitor_area.h'),
            ({'high/count.cpp': 'unsigned n() { return wxDisplay::GetCount(); }\n'},
             'high/count.cpp:1 asks the toolkit for a monitor with wxDisplay directly'),
            ({'high/ask.cpp': '// box.ShowModal() in a comment is fine\nint a(wxDialog* box) { return box->ShowModal (); }\n'},
             'high/ask.cpp:2 runs a box with ShowModal directly (run it through gui/modal_boxes.h'),
            ({'high/start.cpp': '// ::fork() in a comment is fine\nconst char* t = "file system (tmp)";\n'
                                'int f() { return ::fork(); }\n'},
             'high/start.cpp:3 starts a process with fork directly (start children through '
             'platform/child_process.cpp)'),
            ({'low/spawn.cpp': 'void s() { posix_spawnattr_t a; posix_spawn(nullptr, "x", 0, &a, 0, 0); }\n'},
             'low/spawn.cpp:1 starts a process with posix_spawn directly'),
            ({'high/jack.cpp': '// jack_client_close() in a comment is fine\nvoid e(jack_client_t* c) { jack_client_close(c); }\n'},
             'high/jack.cpp:2 calls jack_client_close directly (open and end JACK clients through '
             'platform/jack_client.cpp)'),
            ({'low/deactivate.cpp': 'int d(jack_client_t* c) { return jack_deactivate (c); }\n'},
             'low/deactivate.cpp:1 calls jack_deactivate directly'),
            # Spelt with a space before the parenthesis, a base list over lines, a window made with new.
            ({'high/start2.cpp': 'int f() {\n    return ::fork ();\n}\n'},
             'high/start2.cpp:2 starts a process with fork directly'),
            ({'high/shell.cpp': 'int f() { return std::system ("true"); }\n'},
             'high/shell.cpp:1 starts a process with system directly'),
            ({'high/dialog.h': '#pragma once\nclass X final : public wxDialog\n{\n};\n'},
             'high/dialog.h:2 makes a wxDialog directly (make it through gui/top_level.h or gui/boxes.h)'),
            ({'high/frame.cpp': 'void f() {\n    auto* frame = new wxFrame;\n    frame->Create(nullptr, 1, "x");\n}\n'},
             'high/frame.cpp:2 makes a wxFrame directly'),
            ({'high/main.cpp': '// platform::guardStandardDescriptors() in a comment does not count\n'
                               'int main() { return platform::finishStandardOutput("x", 0); }\n'},
             "high/main.cpp:2 is a program's main that does not call platform::guardStandardDescriptors()"),
            ({'high/main.cpp': 'int main() {\n  platform::guardStandardDescriptors();\n'
                               '  return platform::finishStandardOutput("x", 0);\n}\n'},
             "high/main.cpp:1 is a program's main that does not call platform::failWritesPastFileSizeLimit() "
             "(see platform/termination_signals.h)"),
            ({'high/main.cpp': '// platform::TerminationSignals signals; in a comment does not count\n'
                               'int main() {\n  platform::failWritesPastFileSizeLimit();\n'
                               '  platform::guardStandardDescriptors();\n  const char* s = "TerminationSignals t;";\n'
                               '  return platform::finishStandardOutput(s, 0);\n}\n'},
             "high/main.cpp:2 is a program's main that does not take the termination signals"),
        ]
        for planted, expected in cases:
            restore = plant(root, planted)
            code, err = run(root)
            if code != 1 or expected not in err:
                failures.append('planted %s: exit %d, stderr:\n%s' % (sorted(planted), code, err))
            restore()
        # Includes no directive of the folders writes, which the compiler reads all the same: a file
        # forced in with -include (target_compile_options), a precompiled header's source in the
        # build tree, a header configure_file generates there, a SYSTEM include folder inside the
        # repository, and a branch chosen by __has_include of a header the system holds.
        build = os.path.join(root, 'build')
        pch = os.path.join(build, 'low/CMakeFiles/sn_low.dir/cmake_pch.hxx')
        generated = os.path.join(build, 'low/generated')
        compiled = [
            ({'low/forced.cpp': 'int forced;\n'}, {'low/forced.cpp': '-include high/b.h'},
             'low/forced.cpp includes high/b.h through -include on its compile command (high lies above low)'),
            ({'low/pch.cpp': 'int pch;\n', pch: '/* generated by CMake */\n#include "%s/high/b.h"\n' % root},
             {'low/pch.cpp': '-Winvalid-pch -include %s' % pch},
             'low/pch.cpp includes %s/high/b.h, which is high/b.h through -include on its compile command through '
             'the build tree\'s low/CMakeFiles/sn_low.dir/cmake_pch.hxx (high lies above low)' % root),
            ({'low/gen.cpp': '#include "low/a.h"\n#include "low_config.h"\n',
              os.path.join(generated, 'low_config.h'): '#pragma once\n#include "high/b.h"\n'},
             {'low/gen.cpp': '-I%s' % generated},
             'low/gen.cpp:2 includes high/b.h through the build tree\'s low/generated/low_config.h (high lies above '
             'low)'),
            ({'low/system.cpp': '#include <b.h>\n'}, {'low/system.cpp': '-isystem %s/high' % root},
             'low/system.cpp:1 includes b.h, which is high/b.h (high lies above low)'),
            ({'low/has.cpp': '#if __has_include(<cstddef>)\n#include "high/b.h"\n#endif\n'}, {},
             'low/has.cpp:2 includes high/b.h (high lies above low)'),
            # The same with the header's name given through a macro, a name no directive writes.
            ({'low/hasmacro.cpp': '#define H <sys/epoll.h>\n#if __has_include(H)\n#include "high/b.h"\n#else\n'
                                  '#include "low/a.h"\n#endif\n'}, {},
             'low/hasmacro.cpp:3 includes high/b.h (high lies above low)'),
        ]
        for planted, flags, expected in compiled:
            restore = plant(root, planted)
            code, err = run(root, flags)
            if code != 1 or expected not in err:
                failures.append('planted %s with %s: exit %d, stderr:\n%s' % (sorted(planted), flags, code, err))
            restore()
        failures += generated_header(root)
        # Include circles between units of one library: two units, or three through a source file, in
        # the engine and in any other library.
        write(root, 'high/m.h', '#pragma once\n#include "low/a.h"\n')
        write(root, 'high/m.cpp', '#include "high/m.h"\n#include "high/b.h"\n')
        circles = [
            ({'player/engine/k/e.h': '#pragma once\n#include "player/engine/k/f.h"\n'},
             'units include each other: player/engine/k/e, player/engine/k/f'),
            ({'player/engine/k/h.h': '#pragma once\n#include "player/engine/k/f.h"\n',
              'player/engine/k/e.cpp': '#include "player/engine/k/h.h"\n'},
             'units include each other: player/engine/k/e, player/engine/k/f, player/engine/k/h'),
            ({'high/b.h': '#pragma once\n#include "high/m.h"\n'}, 'units include each other: high/b, high/m'),
            ({'high/n.h': '#pragma once\n#include "high/m.h"\n', 'high/b.cpp': '#include "high/n.h"\n'},
             'units include each other: high/b, high/m, high/n'),
            # The same circle written with same-folder includes, with angle brackets, through a macro.
            ({'high/b.h': '#pragma once\n#include "m.h"\n', 'high/m.h': '#pragma once\n#include "b.h"\n'},
             'units include each other: high/b, high/m'),
            ({'high/b.h': '#pragma once\n#include <high/m.h>\n', 'high/m.h': '#pragma once\n#include <high/b.h>\n'},
             'units include each other: high/b, high/m'),
            ({'high/b.h': '#pragma once\n#define MIDDLE "high/m.h"\n#include MIDDLE\n'},
             'units include each other: high/b, high/m'),
        ]
        for planted, expected in circles:
            restore = plant(root, planted)
            code, err = run(root)
            if code != 1 or expected not in err:
                failures.append('planted circle %s: exit %d, stderr:\n%s' % (sorted(planted), code, err))
            restore()
        code, err = run(root)
        if code != 0:
            failures.append('the tree with its circles removed was refused:\n' + err)
        failures += tolerated_circles(root)
    return report(failures)


if __name__ == '__main__':
    sys.exit(main())
