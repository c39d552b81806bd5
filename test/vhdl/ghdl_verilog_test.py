#!/usr/bin/env python3
"""tools/ghdl_verilog.py against GHDL: a case's default put back into the
Verilog, and GHDL's refusals as one line naming file and line.

    ghdl_verilog_test.py GHDL SOURCE_DIR
"""

import os
import re
import sys
import tempfile
import unittest

GHDL = sys.argv[1]
sys.path.insert(0, os.path.join(sys.argv[2], "tools"))
import ghdl_verilog  # noqa: E402

HEADER = "library ieee;\nuse ieee.std_logic_1164.all;\nuse ieee.numeric_std.all;\n"

# A step through three states of four after a synchronous reset; the
# fourth, and any other, goes back to the first through `when others`, and
# `count` keeps its value in the branches that do not assign it.
STEPPER = HEADER + """
entity stepper is
    port (clk : in std_logic; rst : in std_logic; state_out : out std_logic_vector(1 downto 0);
          count : out unsigned(3 downto 0));
end entity stepper;
architecture rtl of stepper is
    signal state : std_logic_vector(1 downto 0);
begin
    step : process (clk)
    begin
        if rising_edge(clk) then
            if rst = '1' then
                state <= "00";
                count <= x"0";
            else
                case state is
                    when "00" => state <= "01";
                    when "01" => state <= "10"; count <= count + 1;
                    when "10" => state <= "11";
                    when others => state <= "00";
                end case;
            end if;
        end if;
    end process step;
    state_out <= state;
end architecture rtl;
"""

LATCH = HEADER + """
entity latchy is
    port (enable : in std_logic; d : in std_logic; q : out std_logic);
end entity latchy;
architecture rtl of latchy is
begin
    hold : process (all)
    begin
        if enable = '1' then
            q <= d;
        end if;
    end process hold;
end architecture rtl;
"""

BROKEN = HEADER + """
entity broken is
    port (a : in std_logic; b : out std_logic);
end entity broken;
architecture rtl of broken is
begin
    b <= a
end architecture rtl;
"""


class GhdlVerilog(unittest.TestCase):
    def synthesize(self, name, text, top):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, name)
            with open(path, "w") as source:
                source.write(text)
            return ghdl_verilog.synthesize(GHDL, "08", top, [path]), path

    def test_every_one_hot_case_gets_its_default(self):
        verilog, _ = self.synthesize("stepper.vhd", STEPPER, "stepper")
        cases = re.findall(r"case \((\w+)\)(.*?)endcase", verilog, re.S)
        self.assertTrue(cases)
        for selector, body in cases:
            self.assertRegex(body, r"default: \w+ = ", selector)
            self.assertNotIn("<=", body, selector)
        # The state's default is the `when others` branch: 00.
        self.assertRegex(verilog, r"default: \w+ = 2'b00;")

    def test_the_reset_is_read_inside_the_flip_flops_alone(self):
        verilog, _ = self.synthesize("stepper.vhd", STEPPER, "stepper")
        lines = verilog.splitlines()
        readers = [i for i, line in enumerate(lines) if re.search(r"\brst\b", line) and "input" not in line]
        self.assertTrue(readers)
        for i in readers:
            self.assertRegex(lines[i - 1], r"always @\(posedge clk\)", lines[i])

    def test_refusals_are_one_line_with_file_and_line(self):
        for name, text, top, expected in [
                ("broken.vhd", BROKEN, "broken", r"broken\.vhd:\d+:\d+:.*"),
                ("latchy.vhd", LATCH, "latchy", r"latchy\.vhd:\d+:\d+:.*latch"),
                ("broken.vhd", BROKEN.replace("b <= a\n", "b <= a;\n"), "elsewhere", r"elsewhere")]:
            with self.subTest(name=name, top=top):
                with self.assertRaises(ghdl_verilog.SynthesisError) as refused:
                    self.synthesize(name, text, top)
                line = str(refused.exception)
                self.assertNotIn("\n", line)
                self.assertRegex(line, "^GHDL could not synthesize %s: .*%s" % (top, expected))

    def test_missing_ghdl_names_the_package(self):
        with self.assertRaises(ghdl_verilog.SynthesisError) as refused:
            ghdl_verilog.synthesize("/nonexistent/ghdl", "08", "stepper", ["stepper.vhd"])
        self.assertIn("install the Debian package ghdl", str(refused.exception))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
