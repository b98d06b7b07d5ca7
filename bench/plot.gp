# Deliveries per second and p99 latency against the number of clients, ours
# beside ncat --broker. gnuplot -e "datafile='...'; outfile='...'" bench/plot.gp
set terminal pngcairo size 1100,420 font "DejaVu Sans,10"
set output outfile
set multiplot layout 1,2
set logscale x
set xlabel "clients"
set grid
set key below
set xtics (10, 30, 100, 300, 1000)
set xrange [8:1250]

set title "flood: 10 senders, as fast as the relay takes them"
set ylabel "deliveries per second (millions)"
set yrange [0:*]
plot datafile using 1:($2/1e6) with linespoints lw 2 pt 7 title "brelvana-relay", \
     datafile using 1:($3/1e6) with linespoints lw 2 pt 5 title "ncat --broker"

set title "chat: 10 senders at 100 records/s each"
set ylabel "p99 latency, send to receipt (ms)"
set logscale y
set yrange [*:*]
set key below
plot datafile using 1:6 with linespoints lw 2 pt 7 title "brelvana-relay", \
     datafile using 1:7 with linespoints lw 2 pt 5 title "ncat --broker"
unset multiplot
