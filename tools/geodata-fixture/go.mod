// A test tool: writes small geodata files in the formats the core reads.
// A module of its own, so the core's pinned dependencies stay exactly the core's.
module didedu.reda/geodata-fixture

go 1.20

require (
	github.com/maxmind/mmdbwriter v1.0.0
	github.com/metacubex/mihomo v1.19.30
	google.golang.org/protobuf v1.34.2
)

require (
	github.com/bahlo/generic-list-go v0.2.0 // indirect
	github.com/gofrs/uuid/v5 v5.4.0 // indirect
	github.com/metacubex/sing v0.5.7 // indirect
	github.com/openacid/low v0.1.21 // indirect
	github.com/oschwald/maxminddb-golang v1.12.0 // indirect
	github.com/samber/lo v1.53.0 // indirect
	github.com/sirupsen/logrus v1.9.4 // indirect
	go4.org/netipx v0.0.0-20231129151722-fdeea329fbba // indirect
	golang.org/x/exp v0.0.0-20240904232852-e7e105dedf7e // indirect
	golang.org/x/sys v0.30.0 // indirect
	golang.org/x/text v0.22.0 // indirect
)

replace google.golang.org/protobuf => github.com/metacubex/protobuf-go v0.0.0-20260306035419-7ceee0674686
