//go:build tools

// Package pin keeps the core's module in go.mod and go.sum; it builds nothing itself.
package pin

import _ "github.com/metacubex/mihomo"
