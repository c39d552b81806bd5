-- Two-flop synchronizer: a line from outside the peer's clock domain passes
-- two flip-flops before any logic looks at it, so that a level caught
-- changing at a clock edge has a whole clock to settle.
library ieee;
use ieee.std_logic_1164.all;

entity peer_sync2 is
    generic (
        WIDTH : positive := 1
    );
    port (
        clk      : in  std_logic;
        async_in : in  std_logic_vector(WIDTH - 1 downto 0);
        sync_out : out std_logic_vector(WIDTH - 1 downto 0)
    );
end entity peer_sync2;

architecture rtl of peer_sync2 is
    signal stage1 : std_logic_vector(WIDTH - 1 downto 0);
    signal stage2 : std_logic_vector(WIDTH - 1 downto 0);
begin
    stages : process (clk)
    begin
        if rising_edge(clk) then
            stage1 <= async_in;
            stage2 <= stage1;
        end if;
    end process stages;

    sync_out <= stage2;
end architecture rtl;
