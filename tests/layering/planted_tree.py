"""What the script checks' tests share: running a script of scripts/ and writing a planted tree."""
import os
import subprocess
import sys

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts')
REPOSITORY = os.path.join(SCRIPTS, '..')


def run_script(name, *args):
    """Runs scripts/<name> with the arguments: its exit code and standard error."""
    result = subprocess.run([sys.executable, os.path.join(SCRIPTS, name), *args], capture_output=True, text=True)
    return result.returncode, result.stderr


def write(root, relative, text):
    """Writes a file of the planted tree, making its folders."""
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as out:
        out.write(text)
