-- Takes a new level of a synchronized line only after it has held for
-- CLOCKS clocks in a row: a shorter pulse changes nothing.
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;

entity peer_filter is
    generic (
        CLOCKS : positive := 8
    );
    port (
        clk       : in  std_logic;
        rst       : in  std_logic;  -- synchronous, active high
        level_in  : in  std_logic;
        level_out : out std_logic
    );
end entity peer_filter;

architecture rtl of peer_filter is
    -- The bits that count from 0 to value.
    function bits_for(value : natural) return positive is
        variable bits : positive := 1;
    begin
        while 2 ** bits <= value loop
            bits := bits + 1;
        end loop;
        return bits;
    end function bits_for;

    constant COUNT_WIDTH : positive := bits_for(CLOCKS);
    constant LAST : unsigned(COUNT_WIDTH - 1 downto 0) := to_unsigned(CLOCKS - 1, COUNT_WIDTH);
    constant NONE : unsigned(COUNT_WIDTH - 1 downto 0) := (others => '0');

    signal held : unsigned(COUNT_WIDTH - 1 downto 0);
begin
    filter : process (clk)
    begin
        if rising_edge(clk) then
            if rst = '1' then
                level_out <= '0';
                held <= NONE;
            elsif level_in = level_out then
                held <= NONE;
            elsif held = LAST then
                level_out <= level_in;
                held <= NONE;
            else
                held <= held + 1;
            end if;
        end if;
    end process filter;
end architecture rtl;
